/*
 * Defines the one-byte result code and small helpers for general use.
 */
#pragma once
#include <stdint.h>
#include <stddef.h>
#include <stdbool.h>

enum { LV_RES_INV = 0, LV_RES_OK = 1 };
typedef uint8_t lv_res_t;
typedef uintptr_t lv_uintptr_t;

#define LV_UNUSED(x) ((void)(x))
