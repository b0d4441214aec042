// Screen harness: drives the screen from outside and looks at it. The UI
// thread reads command lines from the FIFO "host/ui/cmd" of the device root
// and runs them with the LVGL lock held:
//   "press X Y", "release X Y", "tap X Y", "swipe X1 Y1 X2 Y2 MS",
//   "shot FILE.png" (the screen as PNG), "tree FILE.json" (the active screen
//   and the top layer), FILE a plain name under "host/".
// Tests that own LVGL in their own thread (lv_init and the ports done, no UI
// thread running) call the same functions directly.
#ifndef MODULE_OLED_UI_HARNESS_H
#define MODULE_OLED_UI_HARNESS_H

#include <stdint.h>

#include <string>

// Pointer moves through the input device: each call lets the input device
// read the new state, so its events have run when the call returns.
void UiHarnessPress(int x, int y);
void UiHarnessRelease(int x, int y);
// Press, read, release, read: a click.
void UiHarnessTap(int x, int y);
// Press at (x1, y1), move in steps of 10 ms of LVGL tick to (x2, y2) over ms
// milliseconds, release there.
void UiHarnessSwipe(int x1, int y1, int x2, int y2, int ms);
// Advances the LVGL tick by ms in steps of at most 10 ms and runs the timer
// handler after each step: animations and timers of that span have run and
// the screen is refreshed.
void UiHarnessStep(uint32_t ms);

// Refreshes what is invalid, then writes the screen image as PNG (a real
// path). 0 or -1.
int UiHarnessShot(const char *png_path);
// The active screen and the top layer as JSON: {"screen": NODE, "top": NODE},
// NODE = {"kind", "x", "y", "w", "h", ["text"], ["src"], "hidden",
// "clickable", "checked", "pressed", "children": [NODE...]}, coordinates on
// the screen in pixels.
std::string UiHarnessTreeJson(void);
int UiHarnessTree(const char *json_path);

// One command line as the FIFO carries it (no line end). 0, or -1 for a line
// that is not understood or whose file could not be written.
int UiHarnessExec(const char *line);

// Writes width x height pixels of 32-bit colour (blue, green, red, alpha
// bytes), stride in pixels, as an RGB PNG (a screen shows no transparency);
// replaces the file atomically. 0 or -1.
int UiHarnessWritePng(const char *path, const uint32_t *pixels, int width, int height, int stride);

#endif
