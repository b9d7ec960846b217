// The headless backend: no window at all. Opening always works, frames go nowhere, and keys
// arrive only through headless_press_key.
#pragma once

// Queues a key as if it had been pressed in the window (tests only).
void headless_press_key(int code);
