/*
 * Thin wrappers over the C library allocator and memory functions.
 */
#include "lv_mem.h"

#include <stdlib.h>
#include <string.h>

void lv_mem_init(void) {}
void lv_mem_deinit(void) {}
// Asking for at least one byte means a null result signals failure, not a zero size.
void* lv_mem_alloc(size_t size) { return malloc(size ? size : 1); }
// A realloc to 0 may free the block; 1 keeps it valid.
void* lv_mem_realloc(void* data, size_t new_size) { return realloc(data, new_size ? new_size : 1); }
void lv_mem_free(void* data) { free(data); }
void lv_memcpy(void* dst, const void* src, size_t len) { memcpy(dst, src, len); }
void lv_memset(void* dst, uint8_t v, size_t len) { memset(dst, v, len); }
void lv_memset_00(void* dst, size_t len) { memset(dst, 0, len); }
void lv_memset_ff(void* dst, size_t len) { memset(dst, 0xff, len); }
