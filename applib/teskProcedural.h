// Free functions over a tesk for applications that do not handle the class: create a
// registered, streaming tesk, hand frames over, poll messages, and share the application
// with a further wall manager.
#ifndef TESK_PROCEDURAL_H
#define TESK_PROCEDURAL_H

#include <vector>

#include "tesk.h"
#include "voraPixFmt.h"

typedef void (*teskCallback)(tesk*);

// Every shared copy made by addNewClient, in the order of creation.
extern std::vector<tesk*> Clients;

// A tesk registered with the wall manager (address, or the settings file's when null); null
// when its start-up fails. preInit runs before registration (widgets are added there).
tesk* createTESK(const char* appName, int width, int height, voraPixFmt pixFmt, const char* fsIP, int rowOrder,
                 int frameRate, teskCallback preInit);
void deleteTESK(tesk* t);
// Pixels of the frame to draw next; null for a null or failed tesk.
void* nextBuffer(tesk* t);
// Feeds t's shared copies with its frame, then swaps t; t's result, or -1 for a null or
// failed tesk.
int swapBuffer(tesk* t);
// Copies the pixels into t and its shared copies and swaps each; the last result.
int swapWithBuffer(tesk* t, const unsigned char* pixels);
// Swaps t alone and returns the next buffer.
void* swapAndNextBuffer(tesk* t);
// Streams a copy of t to the wall manager at address: the copy's init result, 0 or -1.
int addNewClient(tesk* t, const char* address);
// Handles at most one queued message: sync and quit orders, sharing, anything else logged.
void processMessages(tesk* t, teskCallback quitCb, teskCallback syncCb);

#endif
