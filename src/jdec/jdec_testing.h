// Test-only controls of the library's banded whole-image read. Linked from the library's static
// build (jdec_static); the shared library does not export them.
#ifndef JDEC_TESTING_H
#define JDEC_TESTING_H

// threads 0: automatic (cores and picture size decide); above 0: always that many bands' worth of
// threads, whatever the picture's size. band_rows 0: bands sized so every thread finishes
// together; above 0: bands of that many rows (rounded up to the restart spacing for restart
// streams), so a small picture gets many bands.
void jdec_testing_set_bands(int threads, int band_rows);

// How the last whole-image read went on the calling process: 0 one thread, else the number of
// bands; *restart_streams says whether they started at restart markers.
int jdec_testing_last_bands(bool* restart_streams);

#endif
