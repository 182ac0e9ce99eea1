// Loads the capture card library at run time and hands out its device iterator. The library
// is "libDeckLinkAPI.so", or the file that the setting VORA_CAPTURE_LIBRARY names.
#ifndef VORA_CAPTURE_CARD_LOADER_H
#define VORA_CAPTURE_CARD_LOADER_H

#include "captureCard.h"

// A new device iterator, or null when the library or its entry point is missing. The library
// stays loaded to the end of the process.
IDeckLinkIterator* createCardIterator();

#endif
