// Small text helpers that work in place, the XOR checksum, the atomic file
// writer and the command runner.
#ifndef ANALYSIS_SYMBOLANALYSIS_SYMBOLANALYSIS_H
#define ANALYSIS_SYMBOLANALYSIS_SYMBOLANALYSIS_H

#include <stddef.h>
#include <stdint.h>

#define ASCII_MSG_INDEX_MAX 40   // entries of a comma index table
#define ASCII_MSG_BUF_MIN 301    // sentence buffers hold at least this much
#define ASCII_MSG_OFFSET_MAX 255 // offsets are stored in one byte

// Cuts text at every character of sep (strsep rules) into at most cap
// fields; when there are more, the last field keeps the rest of the text
// uncut. 0, or -1 with *count untouched for a NULL or empty text or sep.
int Split(char *text, const char *sep, char **fields, int cap, int *count);

template <size_t N>
inline int Split(char *text, const char *sep, char *(&fields)[N], int *count)
{
    return Split(text, sep, fields, (int)N, count);
}

// Cuts a copy of the first len bytes of line (up to a NUL, at most size - 1
// bytes) like Split, CR and LF turned into NUL first. The line itself stays
// whole: the interpreter may still pass it on after its handler. 0, or -1
// for an empty line.
int SplitLineCopy(const char *line, int len, char *copy, size_t size, const char *sep, char **fields, int cap,
                  int *count);

template <size_t N, size_t M>
inline int SplitLineCopy(const char *line, int len, char (&copy)[N], const char *sep, char *(&fields)[M], int *count)
{
    return SplitLineCopy(line, len, copy, N, sep, fields, (int)M, count);
}

// Case change of the first len bytes (NULs included); 1, or -1 for NULL.
int A2aFunction(char *buf, int len);
int a2AFunction(char *buf, int len);
void ReplaceEnterCharacterWithNULL(char *text);
// Replaces the first occurrence of from by to; the buffer must have room.
// 0, or -1 when from does not occur.
int ReplaceSubstring(char *text, const char *from, const char *to);

// Cuts the sentence at "," and "*" and records the separator offsets in
// index (ASCII_MSG_INDEX_MAX bytes); the number recorded. Separators that do
// not fit the table or a one-byte offset are left in the text.
uint16_t Create_ASCII_Msg_Comma_Index(char *sentence, uint8_t *index);
// Field 0 (and 40 or more): the sentence; field n: after separator n-1.
char *ASCII_Msg_Parameter_Extract(char *sentence, const uint8_t *index, uint8_t field);

// The whole text as a finite number, followed only by characters of trail;
// 0, or -1 leaving *out as it was.
int TextToFinite(const char *text, const char *trail, double *out);

// XOR of the first len bytes; 0 for len <= 0.
uint8_t checksum(const void *data, int len);

// Replaces the file at a unit path with text, atomically; 0 or -1.
int SafeWriteFile(const char *path, const char *text);

// Runs argv (NULL-terminated) and waits; 1 when it exited with status 0,
// else 0 after a log line.
int SystemCallExe(const char *const argv[]);
// Same with the arguments given in line, NULL-terminated.
int SystemCallArgs(const char *prog, ...);

#endif
