// Readiness notification to the service manager: "READY=1" as one datagram
// to the Unix socket named by NOTIFY_SOCKET ("/path" or "@abstract").
#ifndef ZOL_DEVICE_SERVICENOTIFY_H
#define ZOL_DEVICE_SERVICENOTIFY_H

// 0 when the datagram was sent; 1 when the variable is unset, or is not a
// socket name (a path too long for the address is not one either), or the
// send failed: each of those said in the system log.
int NotifyServiceReady();

#endif
