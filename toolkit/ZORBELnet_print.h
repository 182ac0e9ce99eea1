// Line output of the toolkit: every diagnostic goes to standard output as one line.
// Internal to libzorbel; programs log through their own helpers.
#ifndef ZORBELNET_PRINT_H
#define ZORBELNET_PRINT_H

// Formats like printf, adds a newline when the text has none at its end, flushes.
void zorbelPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
