// Memory goes through malloc: no heap of our own.
#pragma once
#include "lv_types.h"

void lv_mem_init(void);
void lv_mem_deinit(void);
void* lv_mem_alloc(size_t size);
void* lv_mem_realloc(void* data, size_t new_size);
void lv_mem_free(void* data);
void lv_memcpy(void* dst, const void* src, size_t len);
void lv_memset(void* dst, uint8_t v, size_t len);
void lv_memset_00(void* dst, size_t len);
void lv_memset_ff(void* dst, size_t len);
