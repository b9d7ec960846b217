// Test-only controls of the library: its banded whole-image read, its thread pool and its record
// table. Linked from the library's static build (jdec_static); the shared library does not export
// them.
#ifndef JDEC_TESTING_H
#define JDEC_TESTING_H

// threads 0: automatic (cores and picture size decide); above 0: always that many bands' worth of
// threads, whatever the picture's size. band_rows 0: bands sized so every thread finishes
// together; above 0: bands of that many rows (rounded up to the restart spacing for restart
// streams), so a small picture gets many bands.
void jdec_testing_set_bands(int threads, int band_rows);

// share 0..1: the thread choice takes that share of the machine's cores as busy with other work;
// below 0: it measures (as normal).
void jdec_testing_set_busy(double share);

// ns_per_pixel above 0: the thread choice takes that one-thread and band speed for Huffman-coded
// subsampled pictures (the others scaled by the reference ratios) and learns nothing; 0: it uses
// and learns the speeds it measures (as normal). jdec_testing_speeds_learned: how many reads
// have taught a speed in this process.
void jdec_testing_set_speed(double ns_per_pixel);
int jdec_testing_speeds_learned();

// How the last whole-image read went on the calling process: 0 one thread, else the number of
// bands; *restart_streams says whether they started at restart markers.
int jdec_testing_last_bands(bool* restart_streams);

// true: every new pool thread fails to start, as under a thread limit, and the threads already
// made take no part (as if they never woke); false: as normal.
void jdec_testing_fail_threads(bool fail);

// Takes (true) or releases (false) the pool's lock on the calling thread, as a caller inside the
// pool would hold it; the same thread must release it.
void jdec_testing_hold_pool(bool hold);

// Pool threads asleep in the pool in this process, waiting for a read (all of them between reads).
int jdec_testing_pool_threads();

// Takes (true) or releases (false) the lock of the table of records, as a call on another thread
// would hold it; a process may fork while it is held.
void jdec_testing_hold_records(bool hold);

// While held (true), every jdRead waits once it has marked its record busy, before it reads the
// record's fields; jdec_testing_held_reads() tells how many are waiting. false lets them go on.
void jdec_testing_hold_reads(bool hold);
int jdec_testing_held_reads();

// Bands start at these picture rows (rounded down to the spacing bands may start at), for
// uneven bands; none (count 0) restores the choice above.
void jdec_testing_set_band_starts(const int* rows, int count);

// false: pictures without restart markers never take streams cut at found row starts (they skip).
void jdec_testing_set_found_streams(bool enabled);

// Whether the last whole-image read decoded streams cut at found row starts; *synthetic_bands how
// many of those began with a synthetic MCU row.
bool jdec_testing_last_found_streams(int* synthetic_bands);

// Stretches of the parallel walk that finds row starts for the found streams: below 0 the read's
// choice, 0 the one-thread finder, 2 and more that many (the walk may take fewer where the data
// is short). jdec_testing_last_stretches: how many the last found-stream read ran, 0 none.
void jdec_testing_set_finder_stretches(int stretches);
int jdec_testing_last_stretches();

#endif
