// Small tools every program of the wall shares: the log line and process clock, exact-length
// socket transfers, timed waits, the text and file tokenizers, size-suffixed numbers and the
// remote start of programs on other hosts.
#ifndef VORA_UTIL_H
#define VORA_UTIL_H

#include <atomic>
#include <cstdio>
#include <pthread.h>

#include "voraPixFmt.h"

// Slots and bytes per slot of the shared token store; a token holds at most 1023 characters.
#define VORA_TOKEN_SLOTS 10000
#define VORA_TOKEN_SIZE 1024

// recvWithin's result when the peer did not send the whole length in time.
static const int VORA_RECV_TIMED_OUT = -2;
// connectWithin's result when the peer did not answer in time.
static const int VORA_CONNECT_TIMED_OUT = -2;
// How long a connection to a peer of the wall (a display node, the sync master) may take:
// on loopback and a wall's own network an answer takes far less, and a host that is gone
// would otherwise hold the caller for the kernel's whole SYN time-out.
static const int VORA_CONNECT_WAIT_MS = 3000;

struct sockaddr;

namespace vora
{

// Records the process start time and seeds rand() with the process id.
void initUtil();
// Microseconds since initUtil, on a monotonic clock.
double getTime();

// "[%6.3f] %s\n" on standard error, seconds since initUtil; text cut at 2047 characters.
int printLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with "[%6.3f] %s -- " and no newline; the caller continues the line.
int printLogNL(const char* format, ...) __attribute__((format(printf, 1, 2)));

void usleep(long microseconds);
void sleep(int seconds);
void switchThread();

// Waits on cond (mutex locked by the caller) for at most ms milliseconds on a monotonic
// clock; 1 when the wait timed out, 0 otherwise.
int condition_wait(pthread_cond_t* cond, pthread_mutex_t* mutex, long ms);

int round(float x);
int round(double x);

// Sends all of length bytes; length on success, 0 when the peer shut down, -1 on failure.
// Never raises SIGPIPE.
int send(int fd, const void* data, int length);
// Receives all of length bytes with the given recv flags; with MSG_PEEK it waits until the
// whole length is queued and leaves it there. Same results as send.
int recv(int fd, void* buffer, int length, int flags);
// Receives all of length bytes within timeoutMs in all, however the peer spreads them;
// length on success, 0 when the peer shut down, -1 on failure, VORA_RECV_TIMED_OUT when the
// time ran out first (the bytes taken so far are lost with the connection).
int recvWithin(int fd, void* buffer, int length, int timeoutMs);
// Connects the blocking socket fd to addr within timeoutMs; fd stays blocking. 0, -1 with
// errno set when the connection was refused or failed, VORA_CONNECT_TIMED_OUT when no
// answer came in time (the socket is then of no further use).
int connectWithin(int fd, const struct sockaddr* addr, unsigned addrLength, int timeoutMs);
// 1 when fd becomes readable within the time, 0 after the time-out or a failed wait.
int isDataReady(int fd, int seconds, int microseconds);

// First character of token n (from 0) of text, where blank, comma, tab, newline and the
// brackets {}() separate; null when there are fewer tokens.
char* tokenSeek(char* text, int n);
const char* tokenSeek(const char* text, int n);

// Reads up to count integers the way sscanf's "%d %d ..." does (white space, optional sign,
// digits; a value beyond long is clamped first); how many were read. Used on per-group
// headers, where sscanf dominates the receiving thread.
int scanInts(const char* text, int* values, int count);

// Drops the tokens left pending in the shared store of getToken(text, token).
void clearTokens();

int toupper(char* text);
int tolower(char* text);

// Keeps a full frame count in step with a frame number that travels modulo 10000.
void transformFrameNum(int frameNum, int& fullCount);

}  // namespace vora

// Shared tokenizer of received texts (one thread per process). Returns how many tokens are
// still pending after this one; 0 and an empty token when the text has none; -1 and an empty
// token when the text holds more tokens than the store (nothing is stored then).
int getToken(char* text, char* token);
// Next token of a settings file: its length, or -1 at the end of the file. Each of {}() is a
// token of its own. A token longer than tokenSize - 1 is cut and the rest of it skipped.
int getToken(FILE* file, char* token, int tokenSize = VORA_TOKEN_SIZE);
// Re-entrant tokenizer keeping its position in *saved: pass the text first, then null to go
// on. Returns the token's length, or 0 with an empty token when none is left.
int getToken(char* text, char* token, char** saved, int tokenSize = VORA_TOKEN_SIZE);

// Unsigned number with automatic base and optional k/K (x1024) or m/M (x1048576) suffix.
// A bad value writes its line to standard error and returns -1.
long getnumber(const char* text);

// Smallest power of two not below n; 1 for n of 1 or less.
int getMax2n(int n);

// Seconds ssh may take to reach a host, and a whole remote start may take.
#define VORA_REMOTE_CONNECT_SECONDS_TEXT "5"
#define VORA_REMOTE_START_SECONDS 20

// Starts command on host through "/usr/bin/ssh -fx" with DISPLAY=:display ("0.0" when
// null). Refuses, with -1, a host or display that is not plain. 0 once ssh has started the
// command; -1 after a line naming the host when ssh fails, or has not finished within
// VORA_REMOTE_START_SECONDS (it is then killed), or at once when abandon becomes true.
int execRemBin(const char* host, const char* command, const char* display, const std::atomic<bool>* abandon = nullptr);

#endif
