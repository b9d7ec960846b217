/* libjdec10: decodes a JPEG file held in memory into a caller's pixel buffer.
 *
 * One call sequence per picture, all on the same JD_PROPERTIES record:
 *   JD_PROPERTIES p;                         any contents: jdInit does not read them
 *   jdInit(&p);                              defaults, no memory held yet
 *   p.JPGBytes = buf; p.JPGSizeBytes = len;
 *   jdRead(&p, JD_BUFF_READPARAMS);          JPGWidth, JPGHeight, JPGChannels, JPGColor
 *   p.DIBBytes = ...; p.DIBWidth = ...;      describe the output buffer
 *   jdRead(&p, JD_BUFF_READWHOLEIMAGE);      decode into DIBBytes
 *   jdFree(&p);                              releases everything; safe after any failure
 *
 * The library never writes outside DIBBytes .. DIBBytes + |DIBHeight| * (DIBWidth * DIBChannels
 * + DIBPadBytes), never ends the process and never prints. No exception crosses this boundary.
 *
 * The record belongs to its address: the library keeps the state a jdRead gives a record
 * (Private) under the record's address, and finds it by that address alone. A record that holds
 * a state must therefore stay where it is until jdFree: a copy of it, or the record moved
 * elsewhere (a memcpy, a growing array of records), gets JD_ERR_NOT_INITIALISED from jdRead and
 * jdFree, the library never follows its Private, and the state is lost (a leak) unless jdFree
 * was called before the move. jdInit releases whatever state is kept under the address it is
 * given, without reading the record, so it may be given uninitialised memory. Records on
 * different threads may be used at once. A record is used by one call at a time: jdFree, jdInit
 * or another jdRead on a record whose jdRead is still under way (on another thread) gets
 * JD_ERR_BUSY and changes nothing.
 *
 * Process exit: the library destroys nothing at exit (no static destructor, no atexit handler), so
 * a host may call it from its own static destructors and atexit handlers. On Windows a call made
 * during DLL_PROCESS_DETACH at process exit (from a DLL's DllMain or static destructors, once
 * ExitProcess, or exit() after the exe's atexit list, has ended the other threads) decodes on the
 * calling thread alone and waits for no lock another thread held: where the exit ended a thread
 * inside one of the library's calls while it held the table of records (a few microseconds of
 * each call), jdInit, jdRead and jdFree return JD_ERR_BUSY there, changing nothing, instead of
 * waiting for ever.
 *
 * Limits: each side at most 65500 pixels and at most 2^28 pixels (16384 x 16384) a picture
 * (JD_ERR_TOO_LARGE), 1 GiB of the JPEG engine's working memory (JD_ERR_NO_MEMORY; large
 * progressive files need the most), 500 scans a file and 2^33 scans x pixels
 * (JD_ERR_TOO_MANY_SCANS).
 * Work budget (JD_ERR_TOO_MUCH_WORK): the time and memory a decode takes follow the 8 x 8 blocks
 * of the picture's components and the scans over them, so both are bounded by the file's size.
 * A Huffman-coded file needs at least one bit a block, and scans x blocks may come to at most
 * 128 a byte of the file. Photos come to 2-5 a byte, flat pictures to at most about 80 (a
 * thousandfold smaller than their pixels); arithmetic-coded flat pictures compressed further
 * than that are refused. READPARAMS checks both, counting the file's scans, before any
 * decoding, and leaves JPGWidth and JPGHeight unset when it refuses.
 * Output layouts: JD_RGBA, JD_BGRA, JD_RGB (= JD_YCBCR), JD_BGR and JD_GRAYSCALE from greyscale,
 * YCbCr and RGB files; all but JD_GRAYSCALE, and JD_CMYK, from CMYK and YCCK files. CMYK and
 * YCCK files (Adobe inverted CMYK, 255 meaning no ink) give R = (C * K + 127) / 255, G = (M * K +
 * 127) / 255 and B = (Y * K + 127) / 255 in integers, alpha 255.
 * Damaged data: a file that ends early still gives a picture (JD_WARN_TRUNCATED). In a
 * sequential file the rows past the end of the data are grey; a progressive file gives the whole
 * picture, at the quality of the scans read before the end (grey only where even its first scan
 * had not reached). The work budget above applies to such a file too: one cut to a small part
 * of a large picture's data is refused with JD_ERR_TOO_MUCH_WORK instead.
 *
 * Threads: READWHOLEIMAGE of a single-scan picture (sequential, not progressive) may decode
 * horizontal pieces of it on several threads at once. The calling thread decodes pieces too, and
 * the others take the next piece as they come free, so a read never waits for a thread that has
 * not started: where none can start (inside DllMain or a DLL's static constructors on Windows,
 * under a thread or address-space limit) the caller decodes every piece itself, at about the cost
 * of a decode on one thread. The output and the status are byte for byte those of a decode on one
 * thread: a piece that meets damaged data sends the whole read back to one thread. Threads are
 * used only where a cost model says they pay. It weighs the picture's size, its coding and
 * subsampling (arithmetic-coded pictures are cut only at restart markers), whether the library's
 * threads exist yet, whether the output buffer's pages are still to be faulted in (Linux), how
 * many of the read's cores other work keeps busy at that moment (Linux), and decode speeds it
 * measures on this machine from the reads it has timed (before the first, a fast machine's).
 * Small pictures, and any read too short for threads to pay, stay on the calling thread without
 * asking the system anything.
 * At most as many threads take part as the cores the calling thread may run on now (its affinity
 * mask), fewer under the CPU quota of the process's cgroup (Linux) or the process's affinity mask
 * (Windows). No thread is pinned to a core: the threads that take part in a read run on the
 * caller's affinity mask as it is at that read, and at the caller's scheduling policy and
 * priority (Linux: policy, real-time priority and nice value; Windows: the thread priority); they
 * sleep at the process's own (its main thread's on Linux), and a thread that may not return to
 * it (an unprivileged one that took a lower priority) ends instead. The environment variable
 * JDEC_THREADS, read at every READWHOLEIMAGE (on Windows from the process's environment, so
 * SetEnvironmentVariable counts), set to a positive decimal number N (digits only) caps the
 * threads at N, the calling one included (1: always one thread); unset, empty, 0 or anything else
 * means automatic.
 * The threads are the library's own, shared by all records. Nothing of the library runs between
 * calls: a thread starts only inside a read that wants it (never when the library
 * is loaded), and a read returns only once every thread it woke or started sleeps again. Between
 * calls the threads only sleep; one that has slept 5 seconds without a read ends, and the next read
 * starts what it needs. They are never joined and keep the library mapped until the process ends.
 * A read that finds them busy with another thread's read decodes on its own thread. They block
 * the asynchronous signals (all but SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP and SIGABRT), so that
 * the host's signals reach the host's own threads. fork() is safe from any thread: the library's
 * locks are taken across it, and the child starts with none of the parent's threads (its own
 * start when a read needs them). (Windows: a thread made while the caller holds the loader lock
 * cannot run before the read returns; it ends as soon as it runs.)
 * Cancellation (POSIX threads): no call is a cancellation point. Each entry point switches
 * cancellation off for the whole call and back to the caller's state before it returns, so a
 * thread cancelled during a call is cancelled at its own next cancellation point after it.
 * What a thread costs (Linux, glibc): a stack of 128 KiB (1 MiB in sanitizer builds) plus the
 * process's static TLS (the thread-local data of the executable and the libraries it started with,
 * which glibc carves out of each thread's stack), and at its first allocation a malloc arena that
 * reserves 64 MiB of address space (1 MiB in 32-bit processes), which the process keeps after the
 * thread ends and later threads reuse. No thread starts where the process's static TLS is above
 * 512 KiB (each new thread copies it), and under an address-space limit (RLIMIT_AS, `ulimit -v`)
 * threads start only while their whole cost stays within an eighth of the room the process has
 * left (the limit less its size now) and leaves 16 MiB of it: a host allocation after the read
 * fails only where it needed more than seven eighths of the room a read on one thread left.
 *
 * Start-up: the JPEG engine's one-time costs (libjpeg-turbo's SIMD detection and first use) are
 * paid when the library loads: on Linux in its constructor, on the loading thread before dlopen
 * (or the program's start) returns; on Windows DllMain does the SIMD detection alone (no
 * allocation, no thread, no wait) and the first jdInit the rest. No thread starts at load.
 * Environment: the library reads JDEC_THREADS alone, on the calling thread inside each
 * READWHOLEIMAGE; the engine linked into it reads no variable (neither JPEGMEM nor JSIMD_FORCE*:
 * the SIMD it uses is what the CPU offers), and the library's own threads never read the
 * environment: a host may change its environment (setenv) whenever no call is under way.
 * Memory: every allocation is checked. A read whose memory runs out returns JD_ERR_NO_MEMORY (or,
 * when only a piece's memory failed, the one-thread decode's result), the record stays usable, and
 * no exception is thrown inside the library, which allocates no thread-local storage on its own
 * threads (glibc ends the process when it cannot allocate that for a library loaded with dlopen).
 */
#ifndef JDEC_H
#define JDEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Calling convention of every entry point, shared with the function-pointer types below. */
#if defined(_WIN32) && defined(__i386__)
#define JDAPI __stdcall
#else
#define JDAPI
#endif

#if defined(_WIN32)
#ifdef JDEC_BUILDING
#define JDEXPORT __declspec(dllexport)
#else
#define JDEXPORT
#endif
#else
#define JDEXPORT __attribute__((visibility("default")))
#endif

/* Colour models, for JPGColor (the file's own) and DIBColor (the output's). */
enum {
  JD_UNKNOWN = 0,
  JD_GRAYSCALE = 1, /* one byte a pixel */
  JD_RGB = 2,       /* three bytes a pixel: red, green, blue */
  JD_YCBCR = 3,     /* the usual colour JPEG; as DIBColor it means JD_RGB */
  JD_CMYK = 4,      /* four bytes a pixel, Adobe (inverted) CMYK */
  JD_RGBA = 5,      /* four bytes a pixel: red, green, blue, alpha 255 */
  JD_BGR = 6,       /* three bytes a pixel: blue, green, red */
  JD_BGRA = 7,      /* four bytes a pixel: blue, green, red, alpha 255 */
  JD_YCCK = 8       /* the file's colour model only */
};

/* Operations for jdRead. */
enum {
  JD_BUFF_READPARAMS = 1,     /* read the header of JPGBytes: dimensions and colour model */
  JD_BUFF_READWHOLEIMAGE = 3  /* decode all of JPGBytes into DIBBytes */
};

/* Status codes. 0 is success; negative values are errors (nothing usable was produced);
 * positive values mean the picture was decoded, but the data was damaged: DIBBytes holds the
 * picture as far as it could be decoded. jdErrorStr gives a sentence for each. */
enum {
  JD_OK = 0,

  JD_WARN_TRUNCATED = 1, /* the data ended early (see "Damaged data" above) */
  JD_WARN_CORRUPT = 2,   /* corrupt entropy-coded data was skipped */

  JD_ERR_NULL_RECORD = -1,     /* the record's address is null */
  JD_ERR_NOT_INITIALISED = -2, /* the record was not set up by jdInit */
  JD_ERR_BAD_OPERATION = -3,   /* an operation code jdRead does not know */
  JD_ERR_NO_INPUT = -4,        /* JPGBytes is null or JPGSizeBytes is 0 or less */
  JD_ERR_NOT_JPEG = -5,        /* the data does not start like a JPEG file */
  JD_ERR_TRUNCATED = -6,       /* the data ends before the picture's first scan */
  JD_ERR_CORRUPT = -7,         /* the data is damaged beyond decoding */
  JD_ERR_TOO_LARGE = -8,       /* dimensions beyond what the library decodes */
  JD_ERR_BAD_DIB = -9,         /* the DIB fields do not describe a buffer for this picture */
  JD_ERR_BAD_CONVERSION = -10, /* no conversion from the file's colour model to DIBColor */
  JD_ERR_PRECISION = -11,      /* not 8-bit data (12-bit or 16-bit samples) */
  JD_ERR_NO_MEMORY = -12,      /* the library's working memory could not be allocated */
  JD_ERR_NOT_SUPPORTED = -13,  /* the operation is not offered by this build (jdWrite) */
  JD_ERR_INTERNAL = -14,       /* any other failure reported by the JPEG engine */
  JD_ERR_UNSUPPORTED = -15,    /* a JPEG feature the engine does not decode (e.g. a sampling
                                  ratio that is not a whole number, lossless coding) */
  JD_ERR_TOO_MANY_SCANS = -16, /* more scans than the library decodes (a cap against files
                                  built to take forever) */
  JD_ERR_TOO_MUCH_WORK = -17,  /* the file asks for far more work than its size accounts for
                                  (the work budget above) */
  JD_ERR_BUSY = -18            /* another call is using the record (on another thread), or
                                  one the process exit ended (above); the record is left as it
                                  is */
};

/* The properties record. The caller owns it and every buffer it points to; the library keeps
 * its own state behind Private. Fields are 32-bit integers and pointers only. */
typedef struct JD_PROPERTIES {
  uint32_t Size; /* set by jdInit to sizeof(JD_PROPERTIES); a record without it is refused */

  /* The compressed picture. */
  const unsigned char* JPGBytes; /* in: the whole JPEG file */
  int32_t JPGSizeBytes;          /* in: its length in bytes */
  int32_t JPGWidth;              /* out (READPARAMS): width in pixels */
  int32_t JPGHeight;             /* out (READPARAMS): height in pixels */
  int32_t JPGChannels;           /* out (READPARAMS): components in the file (1, 3 or 4) */
  int32_t JPGColor;              /* out (READPARAMS): the file's colour model; READWHOLEIMAGE
                                    ignores it (a caller may set it as a hint: whatever it
                                    holds changes nothing) */

  /* The decoded picture. */
  unsigned char* DIBBytes; /* in: the first byte of the first row */
  int32_t DIBWidth;        /* in: pixels a row; must equal JPGWidth */
  int32_t DIBHeight;       /* in: rows; |DIBHeight| must equal JPGHeight; positive = top row
                              first, negative = bottom row first */
  int32_t DIBChannels;     /* in: bytes a pixel, matching DIBColor */
  int32_t DIBColor;        /* in: the output's colour model */
  int32_t DIBPadBytes;     /* in: bytes after each row's pixels */

  int32_t Warnings; /* out (READWHOLEIMAGE): how many times the decode met damaged data and
                       went on: the JPEG engine's warnings (bad entropy-coded data, bytes or
                       markers where they do not belong, scans that break the progression, the
                       data running out, which a cut file may raise several times), plus one
                       when the engine failed only after the last row. 0 with JD_OK, at least 1
                       with a positive status; after an error, the warnings met before it */

  void* Private; /* the library's own state; null after jdInit and after jdFree */
} JD_PROPERTIES;

/* Every entry point once, as X(name, result type, parameter list):
 *   jdInit           releases the state kept under the record's address, if any (it never reads
 *                    the record), then fills it with defaults (all fields zero, Size set); the
 *                    record then holds no memory; JD_ERR_BUSY while a jdRead uses the record
 *   jdFree           releases what the record holds; safe after a failed call or a second time;
 *                    a record whose Private is not the state kept under its address gets
 *                    JD_ERR_NOT_INITIALISED and is left as it is
 *   jdRead           runs one of the JD_BUFF_ operations above
 *   jdWrite          encoding is not offered: JD_ERR_NOT_SUPPORTED (JD_ERR_NULL_RECORD for a
 *                    null record)
 *   jdGetLibVersion  "libjdec10 X.Y.Z (libjpeg-turbo A.B.C)"; a static string
 *   jdErrorStr       a sentence for a status code; a static string, never null */
#define JD_ENTRY_POINTS(X)                                       \
  X(jdInit, int32_t, (JD_PROPERTIES * props))                    \
  X(jdFree, int32_t, (JD_PROPERTIES * props))                    \
  X(jdRead, int32_t, (JD_PROPERTIES * props, int32_t operation)) \
  X(jdWrite, int32_t, (JD_PROPERTIES * props, int32_t operation)) \
  X(jdGetLibVersion, const char*, (void))                        \
  X(jdErrorStr, const char*, (int32_t status))

/* The library's own prototypes. A program that binds the library at run time has JDEC_DYNAMIC
 * defined for the whole target and uses the function-pointer types below instead. */
#ifndef JDEC_DYNAMIC
#define JD_PROTOTYPE(name, result, params) JDEXPORT result JDAPI name params;
JD_ENTRY_POINTS(JD_PROTOTYPE)
#undef JD_PROTOTYPE
#endif

/* The shapes in which the program calls the entry points it looks up at run time:
 * jdInit_fn, jdFree_fn, ... */
#define JD_POINTER_TYPE(name, result, params) typedef result(JDAPI* name##_fn) params;
JD_ENTRY_POINTS(JD_POINTER_TYPE)
#undef JD_POINTER_TYPE

#ifdef __cplusplus
}
#endif

#endif
