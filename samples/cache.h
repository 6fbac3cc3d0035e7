// The data-cache program's cases and where it keeps its words, shared by the program
// (samples/cache.c) and its test (tests/sim/cpu/cache_test.cpp). All in the first bank, above
// the program; given as cached addresses.
#ifndef SAMPLES_CACHE_H
#define SAMPLES_CACHE_H

// The case the host asks for, written to memory before the program starts.
#define CACHE_CASE 0x80100000u
// The program's answers, two words stored through the uncached view.
#define CACHE_RESULTS 0x80100020u
// The IOS request record, its path, a line of data, a buffer the program places code in.
#define CACHE_RECORD 0x80100100u
#define CACHE_PATH 0x80100140u
#define CACHE_LINE 0x80100200u
#define CACHE_CODE 0x80100400u

// What the record's result word holds before IOS answers.
#define CACHE_NO_ANSWER 0x5EE0F00Du
// What the placed code returns.
#define CACHE_PLACED_ANSWER 0x77u

enum {
    // An open of the SD slot's device, its record not written back (answer: what IOS replied,
    // the result word read after dcbi).
    CACHE_REQUEST_NOT_STORED = 1,
    // The same request written back (dcbst), the reply read after dcbi.
    CACHE_REQUEST_STORED,
    // The request written back, the reply read without invalidating the record.
    CACHE_REPLY_NOT_INVALIDATED,
    // A word stored, written back, stored again, then its line dropped (dcbi): the words the
    // cached and the uncached view read.
    CACHE_DCBI_DROPS_THE_STORE,
    // A word stored through the uncached view: the cached view's word before and after dcbi.
    CACHE_UNCACHED_STORE,
    // A line written back, then zeroed with dcbz: memory's word before and after dcbst.
    CACHE_DCBZ,
    // Code stored through the cached view, dcbst and icbi on its lines, then called (answer:
    // what it returns).
    CACHE_CODE_STORED,
    // The same with icbi only: the processor fetches what memory holds.
    CACHE_CODE_NOT_STORED,
};

#endif
