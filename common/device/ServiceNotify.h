// Readiness notification to the service manager: "READY=1" as one datagram
// to the Unix socket named by NOTIFY_SOCKET ("/path" or "@abstract").
#ifndef ZOL_DEVICE_SERVICENOTIFY_H
#define ZOL_DEVICE_SERVICENOTIFY_H

// 0 when the datagram was sent; 1 when the variable is unset or not a
// socket name, or the send failed (nothing is reported).
int NotifyServiceReady();

#endif
