/*
 * osal.h - host implementation of the board's OS-abstraction layer.
 *
 * Every function has C linkage. Results follow the board library: 0 is
 * success unless a function says otherwise.
 *
 * Host settings (environment variables; each has a default so the programs
 * run without them):
 *   ZOL20_PROC_PATH       run-time root, default "/tmp/zol20"
 *   ZOL_SYSLOG_FILE       system log file (one line per vl_SysLog call);
 *                         "<root>/syslog.txt" when unset (standard error
 *                         only when that cannot be opened); "-" writes
 *                         the lines to standard error (debugging by hand)
 *   ZOL_SYSLOG_LEVEL      when set (0..7) it fixes the highest level written;
 *                         vl_SetZolDebugLevel is then recorded but not applied
 *   ZOL_NVM_DIR           folder of the NVM items, default "<root>/nvm"
 *   ZOL_GPIO_DIR          folder of GPIO levels (file "<line>" holding 0 or 1),
 *                         default "<root>/gpio"
 *   ZOL_RESET_IMAGE       "1": vl_IsResetImage reports the reset image
 *   ZOL_CPU_IDLE          fixed CPU idle percentage for vl_GetRealTimeLoad
 *                         (measured from /proc/stat when unset)
 *   ZOL_CHANGEPASSWD_RESULT  result vl_ChangePasswd reports (default 0)
 *   ZOL_BSP_BOARD_NAME, ZOL_BSP_BUILD  texts of the board description
 *
 * System log line format (one line per call, no line breaks inside):
 *   "<seconds.millis> L<level> [<log name>] <text>"
 * where the text is the formatted text with '\\' written as "\\\\", CR as
 * "\\r" and LF as "\\n", so the exact text can be read back.
 */
#ifndef ZOL_OSAL_H
#define ZOL_OSAL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define OSAL_DEFAULT_ARG(v) = v
extern "C" {
#else
#define OSAL_DEFAULT_ARG(v)
#endif

/* ---- UDP on 127.0.0.1 --------------------------------------------------- */

/* One part of a gather send or scatter receive. For a receive, uiLen is the
 * part's capacity on entry and the bytes placed in it on return. */
typedef struct StUdpPart_t {
    void*        pvData;
    unsigned int uiLen;
} StUdpPart_t;

#define VL_UDP_MAX_PAYLOAD 65507 /* largest datagram on the loopback */

/* Opens a UDP socket bound to ip:port (port 0: any free port) with a receive
 * buffer sized for a port's bursts of log output; a non-zero flag doubles it
 * (the main program's endpoints). A buffer the kernel caps is logged once
 * per process. Returns the socket, negative on failure. */
int vl_InitUDPWithIP(const char* pcIp, unsigned short usPort, int iFlag);
/* Sends the parts as one datagram to 127.0.0.1:port. Returns the bytes sent,
 * negative on failure. */
int vl_SendUDPMsg(int iSock, const StUdpPart_t* pstParts, int iCount, unsigned short usPort);
/* Receives one datagram scattered into the parts; each part's uiLen is set to
 * the bytes it received. A datagram longer than all parts together is cut at
 * their capacity. iTimeoutMs 0 waits without limit. Returns the bytes
 * received, -1 on error, -2 on time-out. */
int vl_RcvUDPMsg(int iSock, StUdpPart_t* pstParts, int iCount, unsigned int uiTimeoutMs);
/* As vl_RcvUDPMsg, and reports the sender's UDP port (may be null). */
int vl_RcvUDPMsgFrom(int iSock, StUdpPart_t* pstParts, int iCount, unsigned int uiTimeoutMs,
                     unsigned short* pusFromPort);
/* Bytes of the next waiting datagram (0 when none), -1 for a bad socket. */
int vl_GetUDPUnreadBufferLen(int iSock);
/* 1 when a datagram waits on the socket, an empty one included (whose
 * bytes vl_GetUDPUnreadBufferLen reports as 0), 0 when none, -1 for a bad
 * socket. */
int vl_UDPDatagramWaits(int iSock);
/* The kernel's count of datagrams it dropped on the socket since it was
 * opened (its receive buffer full), the counter /proc/net/udp shows; -1 when
 * it cannot be read. */
long long vl_GetUDPDrops(int iSock);
/* The local UDP port of the socket, 0 on failure. */
unsigned short vl_GetUDPPort(int iSock);
int vl_CloseUDP(int iSock);

/* ---- tasks, time and locks --------------------------------------------- */

typedef void* (*VL_TASK_ENTRY)(void*);

/* Starts a detached thread running entry(arg). The priority is recorded only
 * (the host does not give real-time priorities). Returns 0 on success. */
int vl_StartTask(VL_TASK_ENTRY pfnEntry, void* pvArg, const char* pcName, int iStackSize,
                 int iOptions, int iPriority);
int vl_SetTaskPriority(int iPriority);
int vl_GetTaskPriority(void); /* last priority set by vl_SetTaskPriority */
void vl_SleepTask(unsigned int uiMs);
void vl_Yield(void);
/* Milliseconds of a steady clock (not the calendar). */
uint64_t vl_GetSysTime(void);
/* High-resolution counter in nanoseconds. */
uint64_t vl_GetPerfCounter(void);
unsigned long vl_GetThreadID(void);
/* CPU idle percentage now (0..100): on this host, the share of one core that
 * this process left unused since the previous call (100 at the first). */
int vl_GetRealTimeLoad(void);
/* Smoothed idle percentage, fed with the value of vl_GetRealTimeLoad. */
unsigned char vl_GetLoadAvg(int iRealTimeIdle);

/* Mutex handles are small positive integers. */
int vl_CreateMutex(int* piHandle);
int vl_LockMutex(int iHandle);
int vl_UnlockMutex(int iHandle);
int vl_DestroyMutex(int iHandle);

/* Ends the process with the code (flushes the system log first). */
void OSAL_Exit(int iCode);

/* ---- system log ---------------------------------------------------------- */

/* Names the lines this process writes from now on. */
int vl_OpenLog(const char* pcName);
/* The name the lines carry now ("" before any). */
const char* vl_GetLogName(void);
/* Writes one line at level 0..7 when the level is within the debug level. */
int vl_SysLog(int iLevel, const char* pcFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
#define VL_SYSLOG_DEFAULT_LEVEL 6 /* highest level written until set; 7 (debug) only when asked for */
int vl_SetZolDebugLevel(int iLevel);
int vl_GetZolDebugLevel(void);

/* ---- files and folders ---------------------------------------------------- */

#define VL_FILE_WRITE 0 /* create or truncate, write only */
#define VL_FILE_READ 1  /* existing file, read only */

/* Returns a handle, -1 on failure. Writing never follows a link at the
 * path. */
int vl_OpenFile(const char* pcPath, int iMode);
/* Replaces the file at the path with the bytes: written to a new file of
 * the owner's only (never an existing file, never through a link) beside
 * it, then renamed over the path. Returns 0, or -1 on failure. */
int vl_SaveFile(const char* pcPath, const void* pvData, int iSize);
/* The same, with the new file on the disk before it is renamed. */
int vl_SaveFileSynced(const char* pcPath, const void* pvData, int iSize);
/* Returns the bytes read or written, -1 on failure. */
int vl_ReadFile(int iHandle, void* pvBuf, int iSize);
int vl_WriteFile(int iHandle, const void* pvData, int iSize);
int vl_CloseFile(int iHandle);
/* Creates the folder and its parents, the owner's only; the separator
 * splits the path (an existing folder is success). Returns 0 on success. */
int vl_CreateDir(const char* pcPath, char cSeparator);
int vl_MakeDir_p(const char* pcPath);
int vl_access(const char* pcPath, int iMode);
/* Appends to the zero-terminated text in out the texts of the folder's
 * files whose extension is ext (in name order), never writing past
 * ulOutSize bytes. Returns the number of files appended; 0 when there are
 * none; -1 when the folder cannot be read or the texts do not fit (then out
 * is left as it was). */
int vl_QueryFolder_Tag(const char* pcFolder, char* pcOut, const char* pcExt,
                       unsigned long ulOutSize);

/* One record of vl_QueryFolder_GetConfigFile. */
typedef struct StConfigFileRec_t {
    uint32_t uiCmdId;
    char     szText[128];
} StConfigFileRec_t;

/* Reads the folder's ".config" files (in name order) into records: the
 * command identifier is the decimal number after the last '_' of the file
 * name (0 when there is none), the text the file's first 127 bytes.
 * *piCount is the capacity of records on entry and the number filled on
 * return. Returns 0, or 1 when the folder cannot be read. */
int vl_QueryFolder_GetConfigFile(const char* pcFolder, StConfigFileRec_t* pstRecords, int* piCount);
/* Reads at most iMax - 1 bytes of the file into out and ends them with NUL.
 * Returns the bytes read, 0 on failure or an empty file. */
int vl_GetStringExt(const char* pcPath, char* pcOut, int iMax);

/* Size the text buffers of the two functions below must have. */
#define VL_LOGLIST_TEXT_SIZE 8188

/* Counts the entries of the saved log list: the non-empty lines of the
 * ".log" files in the device folders under the run-time root. Returns 0 with
 * the count, 1 when the root cannot be read. */
int vl_GetLoglistCount(const char* pcRoot, int* piCount);
/* Lists the saved log list as text (at most VL_LOGLIST_TEXT_SIZE bytes with
 * the NUL): variant 0 gives each entry's words (a leading "LOG" dropped)
 * each followed by ','; variant 1 gives rows "<\t\t" + words joined by ' ',
 * separated by CR LF. Returns 0 with the count of listed entries, 1 when the
 * root cannot be read. */
int vl_GetLoglistAscii(const char* pcRoot, char* pcText, int* piCount, int iVariant);
/* Rows of the saved interface modes (files "*_INTERFACEMODE.*" in the
 * device folders): four fields (port and the three words after the port of
 * the saved line) put in place of the four "%s" of the row format, at most
 * VL_LOGLIST_TEXT_SIZE bytes with the NUL. Returns 0 with the row count, 1
 * when the root cannot be read. */
int vl_GetInterfaceMode(const char* pcRoot, const char* pcRowFormat, char* pcText, int* piCount);

/* ---- non-volatile memory ---------------------------------------------------- */

/* Prepares the NVM folder. The argument is accepted and not interpreted. */
int vl_InitNVM(int iParam OSAL_DEFAULT_ARG(0));
/* Returns the bytes read (at most iSize), 0 when the item does not exist,
 * -1 on a bad argument. */
int vl_ReadNVM(unsigned int uiItem, void* pvBuf, int iSize);
/* Replaces the item. Returns non-zero on success, 0 on failure. */
int vl_WriteNVM(unsigned int uiItem, const void* pvData, int iSize);

/* ---- GPIO and board ------------------------------------------------------- */

/* The board description filled by vl_GetBSPInfo (457 bytes). */
typedef struct StBSPInfo_t {
    char acHead[7];
    char szBoardName[33];   /* at 7 */
    char acBoardName2[32];  /* at 40 */
    char cPad;              /* at 72 */
    char szFwBuild[65];     /* at 73 */
    char szBoardText1[33];  /* at 138 */
    char szComponent1[33];  /* at 171 */
    char szComponent2[220]; /* at 204 */
    char szBoardText2[33];  /* at 424 */
} StBSPInfo_t;

#define VL_BSP_INFO_SIZE 457

/* Fills the 457-byte board description. Returns the board type (1). */
int vl_GetBSPInfo(void* pvInfo);
int vl_InitGPIO(int iBoardType);
/* Level 0 or 1 of the line, -1 when the line is not available. */
int vl_GetGPIOLevel(int iLine);

/* Recorded, never carried out on the host. */
int vl_Reboot(int iMode OSAL_DEFAULT_ARG(0));
int vl_IsResetImage(void);
int vl_FeedSoftWatchDogByCMD(int iMs);
/* Records the request (user name only; the passwords are never kept) and
 * returns 0, -1 for a missing or empty argument, or the value of
 * ZOL_CHANGEPASSWD_RESULT. */
int vl_ChangePasswd(const char* pcUser, const char* pcOld, const char* pcNew);

/* Runs one of the board's shell scripts ("/usr/local/bin/config_board.sh",
 * ...) and waits for it. Recorded, never carried out on the host: returns 0,
 * -1 for a missing or empty path. */
int vl_RunBoardScript(const char* pcPath);

/* What the recording calls were asked, for tests. */
int vl_GetRebootCount(void);
int vl_GetBoardScriptCount(void);
/* Copies the path of the last vl_RunBoardScript (empty when none). */
void vl_GetLastBoardScript(char* pcOut, int iSize);
int vl_GetWatchdogFeedCount(void);
int vl_GetLastWatchdogMs(void);
int vl_GetChangePasswdCount(void);
/* Copies the user of the last vl_ChangePasswd (empty when none). */
void vl_GetLastChangePasswdUser(char* pcOut, int iSize);

/* ---- geoid grid: GetHandleOfLHGRD, GetDataFromLHGRD, CloseLHGRD ----------- */
/* Declared in osal_lhgrd.h. */

/* ---- host helpers ----------------------------------------------------------- */

/* The run-time root in force (ZOL20_PROC_PATH, else "/tmp/zol20"). */
const char* vl_GetProcPath(void);

/* Where one of the board's fixed files lives on this host: the value of the
 * variable pcEnv when it is set (a file path, or with pcLeaf a folder the
 * leaf goes in); else, when the run-time root is moved (ZOL20_PROC_PATH
 * set), "<root>/<leaf>", so that two receivers on one host never share it;
 * else the board's own path pcBoard (with pcLeaf: "<pcBoard>/<leaf>").
 * pcLeaf null: the file's name is the last part of pcBoard. Returns the
 * length written to pcOut, 0 when it does not fit (pcOut is then empty). */
int vl_GetBoardFilePath(char* pcOut, int iSize, const char* pcEnv, const char* pcBoard, const char* pcLeaf);

#ifdef __cplusplus
}
#endif

#include "osal/osal_lhgrd.h"

#endif /* ZOL_OSAL_H */
