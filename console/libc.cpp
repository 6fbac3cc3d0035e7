// The C library pieces the programs use, freestanding: formatted output, the console's
// standard streams, string and memory functions, errno.
#include "console/format.h"
#include "console/hardware.h"

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// Formatted and plain output both end in console_write, whichever stream is named; only the buffer
// versions of printf go elsewhere. The error number is one variable shared by errno's users and
// perror. The memory functions work by bytes, with a word path in memcpy and memset for aligned
// addresses, and memmove and strcpy are built on memcpy.
void to_console(void* /*context*/, const char* text, size_t n) {
    console::console_write(text, static_cast<u32>(n));
}

// The standard streams: both write to the console.
FILE console_streams[2];
int error_number = 0;

// The texts of the errors the programs set, as the host's C library words them.
const char* error_text(int e) {
    // A caller that sets an errno value not listed here gets the default text from perror, so a
    // new error needs its own case.
    switch (e) {
    case 0:
        return "Success";
    case EIO:
        return "Input/output error";
    case ENOMEM:
        return "Cannot allocate memory";
    case ENODEV:
        return "No such device";
    case EINVAL:
        return "Invalid argument";
    case EMSGSIZE:
        return "Message too long";
    case ENOBUFS:
        return "No buffer space available";
    case ENOTCONN:
        return "Transport endpoint is not connected";
    case ETIMEDOUT:
        return "Connection timed out";
    case ECONNREFUSED:
        return "Connection refused";
    case EALREADY:
        return "Operation already in progress";
    default:
        return "Unknown error";
    }
}

} // namespace

extern "C" {

FILE* stdout = &console_streams[0];
FILE* stderr = &console_streams[1];

// The errno macro reads and writes through this address, so what a program stores in errno is what
// perror reports.
int* __errno_location() {
    return &error_number;
}

int vsnprintf(char* buffer, size_t size, const char* f, va_list ap) {
    return format_to_buffer(buffer, size, f, ap);
}

// The result is the length of the whole text, not of what was stored: a result of size or more
// means it was cut.
int snprintf(char* buffer, size_t size, const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    const int n = vsnprintf(buffer, size, f, ap);
    va_end(ap);
    return n;
}

int vprintf(const char* f, va_list ap) {
    return format(to_console, nullptr, f, ap);
}

int printf(const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    const int n = vprintf(f, ap);
    va_end(ap);
    return n;
}

// The stream is ignored, so text for stderr and stdout comes out in the order of the calls.
int fprintf(FILE* /*stream*/, const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    const int n = vprintf(f, ap);
    va_end(ap);
    return n;
}

// The text is not taken as a format, so a % in it is written as it stands.
int fputs(const char* s, FILE* /*stream*/) {
    console::console_write(s, static_cast<u32>(strlen(s)));
    return 0;
}

int puts(const char* s) {
    fputs(s, stdout);
    console::console_write("\n", 1);
    return 0;
}

// The character is returned as unsigned: passing -1 writes one byte and returns 255, not a
// negative value.
int fputc(int c, FILE* /*stream*/) {
    const char ch = static_cast<char>(c);
    console::console_write(&ch, 1);
    return static_cast<unsigned char>(ch);
}

int putc(int c, FILE* stream) {
    return fputc(c, stream);
}

void perror(const char* s) {
    // A null or empty prefix drops the colon too, leaving the error text alone on its line.
    if (s != nullptr && *s != '\0') {
        fprintf(stderr, "%s: %s\n", s, error_text(error_number));
    } else {
        fprintf(stderr, "%s\n", error_text(error_number));
    }
}

void* memcpy(void* dst, const void* src, size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    // Word by word where both are aligned: the loaders copy whole sections this way.
    if (((reinterpret_cast<u32>(d) | reinterpret_cast<u32>(s)) & 3) == 0) {
        // The byte loop below takes the remainder: for n = 10, two words go here and two bytes
        // there. Unaligned copies go through it entirely.
        for (; n >= 4; n -= 4, d += 4, s += 4) {
            *reinterpret_cast<u32*>(d) = *reinterpret_cast<const u32*>(s);
        }
    }
    while (n-- != 0) {
        *d++ = *s++;
    }
    return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    // A destination below the source may overlap it, because memcpy works upwards and reads each
    // unit before writing over it. memcpy must keep that direction, or this case breaks.
    if (d <= s || d >= s + n) {
        return memcpy(dst, src, n);
    }
    // Here the destination starts inside the source, so copying runs from the last byte down;
    // going up would overwrite source bytes not yet read.
    while (n-- != 0) {
        d[n] = s[n];
    }
    return dst;
}

void* memset(void* dst, int c, size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    const auto byte = static_cast<unsigned char>(c);
    if ((reinterpret_cast<u32>(d) & 3) == 0) {
        // The multiplication repeats the byte in all four places: 0xAB becomes 0xABABABAB.
        const u32 word = byte * 0x01010101u;
        for (; n >= 4; n -= 4, d += 4) {
            *reinterpret_cast<u32*>(d) = word;
        }
    }
    while (n-- != 0) {
        *d++ = byte;
    }
    return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
    const auto* p = static_cast<const unsigned char*>(a);
    const auto* q = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != q[i]) {
            // Bytes compare as unsigned, so 0x80 sorts after 0x7F.
            return p[i] < q[i] ? -1 : 1;
        }
    }
    return 0;
}

size_t strlen(const char* s) {
    size_t n = 0;
    while (s[n] != '\0') {
        ++n;
    }
    return n;
}

char* strcpy(char* dst, const char* src) {
    // The extra byte is the terminator.
    return static_cast<char*>(memcpy(dst, src, strlen(src) + 1));
}

} // extern "C"

// The C++ declarations of these two give them the C names (string.h's const overloads).
const char* strchr(const char* s, int c) {
    for (;; ++s) {
        // The match is tested before the end, so searching for 0 finds the terminator instead of
        // giving null.
        if (*s == static_cast<char>(c)) {
            return s;
        }
        if (*s == '\0') {
            return nullptr;
        }
    }
}

const void* memchr(const void* p, int c, size_t n) {
    const auto* s = static_cast<const unsigned char*>(p);
    // Only n ends the search; a zero byte is data like the others.
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == static_cast<unsigned char>(c)) {
            return s + i;
        }
    }
    return nullptr;
}
