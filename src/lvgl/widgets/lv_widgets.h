// The widgets of the toolkit.
#pragma once
#include "lv_label.h"
#include "lv_btn.h"
#include "lv_img.h"
#include "lv_imgbtn.h"
#include "lv_led.h"
#include "lv_bar.h"
#include "lv_arc.h"
#include "lv_spinner.h"
#include "lv_switch.h"
#include "lv_canvas.h"
#include "lv_roller.h"
#include "lv_dropdown.h"
