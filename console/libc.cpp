// The C library pieces the programs use, freestanding: formatted output, the console's
// standard streams, string and memory functions, errno.
#include "console/hardware.h"

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// Where formatted text goes: a buffer of a given size (always terminated, the rest cut), or
// the console.
struct Sink {
    char* buffer;
    size_t size;
    size_t length = 0; // of the whole text, what was cut included

    void put(char c) {
        if (buffer == nullptr) {
            console::console_write(&c, 1);
        } else if (length + 1 < size) {
            buffer[length] = c;
        }
        ++length;
    }
    void put(const char* s, size_t n) {
        if (buffer == nullptr) {
            console::console_write(s, static_cast<u32>(n));
            length += n;
            return;
        }
        for (size_t i = 0; i < n; ++i) {
            put(s[i]);
        }
    }
    void finish() {
        if (buffer != nullptr && size != 0) {
            buffer[length < size ? length : size - 1] = '\0';
        }
    }
};

struct Conversion {
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    int width = 0;
    int precision = -1;
};

void pad(Sink& out, char c, int n) {
    for (; n > 0; --n) {
        out.put(c);
    }
}

// A field of n characters at s, padded to the width.
void field(Sink& out, const Conversion& conv, const char* s, size_t n) {
    const int fill = conv.width - static_cast<int>(n);
    if (!conv.left) {
        pad(out, ' ', fill);
    }
    out.put(s, n);
    if (conv.left) {
        pad(out, ' ', fill);
    }
}

void number(Sink& out, const Conversion& conv, unsigned long long value, bool negative,
            unsigned base, bool upper) {
    char digits[24];
    int n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    while (value != 0) {
        digits[n++] = set[value % base];
        value /= base;
    }
    // Precision: the least number of digits (default 1; 0 prints nothing for 0).
    const int least = conv.precision < 0 ? 1 : conv.precision;
    const int zeros = least > n ? least - n : 0;
    char prefix[2];
    int np = 0;
    if (negative) {
        prefix[np++] = '-';
    } else if (conv.plus) {
        prefix[np++] = '+';
    } else if (conv.space) {
        prefix[np++] = ' ';
    }
    if (conv.alternate && base == 16 && n != 0) {
        prefix[0] = '0';
        prefix[1] = upper ? 'X' : 'x';
        np = 2;
    }
    const int body = np + zeros + n;
    const int fill = conv.width > body ? conv.width - body : 0;
    const bool zero_fill = conv.zero && !conv.left && conv.precision < 0;
    if (!conv.left && !zero_fill) {
        pad(out, ' ', fill);
    }
    out.put(prefix, static_cast<size_t>(np));
    pad(out, '0', zeros + (zero_fill ? fill : 0));
    while (n > 0) {
        out.put(digits[--n]);
    }
    if (conv.left) {
        pad(out, ' ', fill);
    }
}

enum class Length { Default, Char, Short, Long, LongLong, Size };

int format(Sink& out, const char* f, va_list ap) {
    while (*f != '\0') {
        if (*f != '%') {
            const char* run = f;
            while (*f != '\0' && *f != '%') {
                ++f;
            }
            out.put(run, static_cast<size_t>(f - run));
            continue;
        }
        ++f;
        Conversion conv;
        for (;; ++f) {
            if (*f == '-') {
                conv.left = true;
            } else if (*f == '0') {
                conv.zero = true;
            } else if (*f == '+') {
                conv.plus = true;
            } else if (*f == ' ') {
                conv.space = true;
            } else if (*f == '#') {
                conv.alternate = true;
            } else {
                break;
            }
        }
        if (*f == '*') {
            conv.width = va_arg(ap, int);
            if (conv.width < 0) {
                conv.left = true;
                conv.width = -conv.width;
            }
            ++f;
        } else {
            while (*f >= '0' && *f <= '9') {
                conv.width = conv.width * 10 + (*f++ - '0');
            }
        }
        if (*f == '.') {
            ++f;
            conv.precision = 0;
            if (*f == '*') {
                conv.precision = va_arg(ap, int);
                ++f;
            } else {
                while (*f >= '0' && *f <= '9') {
                    conv.precision = conv.precision * 10 + (*f++ - '0');
                }
            }
        }
        Length length = Length::Default;
        if (*f == 'h') {
            length = *++f == 'h' ? (++f, Length::Char) : Length::Short;
        } else if (*f == 'l') {
            length = *++f == 'l' ? (++f, Length::LongLong) : Length::Long;
        } else if (*f == 'z' || *f == 'j' || *f == 't') {
            length = *f == 'j' ? Length::LongLong : Length::Size;
            ++f;
        }
        const char conversion = *f;
        if (conversion == '\0') {
            break;
        }
        ++f;
        switch (conversion) {
        case 'd':
        case 'i': {
            long long v;
            switch (length) {
            case Length::LongLong:
                v = va_arg(ap, long long);
                break;
            case Length::Long:
                v = va_arg(ap, long);
                break;
            case Length::Size:
                v = va_arg(ap, ptrdiff_t);
                break;
            case Length::Short:
                v = static_cast<short>(va_arg(ap, int));
                break;
            case Length::Char:
                v = static_cast<signed char>(va_arg(ap, int));
                break;
            default:
                v = va_arg(ap, int);
                break;
            }
            const unsigned long long magnitude =
                v < 0 ? 0 - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
            number(out, conv, magnitude, v < 0, 10, false);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            unsigned long long v;
            switch (length) {
            case Length::LongLong:
                v = va_arg(ap, unsigned long long);
                break;
            case Length::Long:
                v = va_arg(ap, unsigned long);
                break;
            case Length::Size:
                v = va_arg(ap, size_t);
                break;
            case Length::Short:
                v = static_cast<unsigned short>(va_arg(ap, unsigned));
                break;
            case Length::Char:
                v = static_cast<unsigned char>(va_arg(ap, unsigned));
                break;
            default:
                v = va_arg(ap, unsigned);
                break;
            }
            const unsigned base = conversion == 'o' ? 8 : conversion == 'u' ? 10 : 16;
            number(out, conv, v, false, base, conversion == 'X');
            break;
        }
        case 'p': {
            conv.alternate = true;
            number(out, conv, reinterpret_cast<u32>(va_arg(ap, void*)), false, 16, false);
            break;
        }
        case 'c': {
            const char c = static_cast<char>(va_arg(ap, int));
            field(out, conv, &c, 1);
            break;
        }
        case 's': {
            const char* s = va_arg(ap, const char*);
            if (s == nullptr) {
                s = "(null)";
            }
            size_t n = 0;
            while (s[n] != '\0' &&
                   (conv.precision < 0 || n < static_cast<size_t>(conv.precision))) {
                ++n;
            }
            field(out, conv, s, n);
            break;
        }
        case '%':
            out.put('%');
            break;
        default:
            // Not one this library formats (floating point among them): shown as written.
            out.put('%');
            out.put(conversion);
            break;
        }
    }
    out.finish();
    return static_cast<int>(out.length);
}

// The standard streams: both write to the console.
FILE console_streams[2];
int error_number = 0;

const char* error_text(int e) {
    switch (e) {
    case 0:
        return "Success";
    case EPERM:
        return "Operation not permitted";
    case ENOENT:
        return "No such file or directory";
    case EIO:
        return "Input/output error";
    case ENOMEM:
        return "Cannot allocate memory";
    case EBUSY:
        return "Device or resource busy";
    case ENODEV:
        return "No such device";
    case EINVAL:
        return "Invalid argument";
    case ETIMEDOUT:
        return "Connection timed out";
    default:
        return "Unknown error";
    }
}

} // namespace

extern "C" {

FILE* stdout = &console_streams[0];
FILE* stderr = &console_streams[1];

int* __errno_location() {
    return &error_number;
}

int vsnprintf(char* buffer, size_t size, const char* f, va_list ap) {
    Sink out{buffer, size};
    return format(out, f, ap);
}

int snprintf(char* buffer, size_t size, const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    const int n = vsnprintf(buffer, size, f, ap);
    va_end(ap);
    return n;
}

int vprintf(const char* f, va_list ap) {
    Sink out{nullptr, 0};
    return format(out, f, ap);
}

int printf(const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    const int n = vprintf(f, ap);
    va_end(ap);
    return n;
}

int vfprintf(FILE* /*stream*/, const char* f, va_list ap) {
    return vprintf(f, ap);
}

int fprintf(FILE* /*stream*/, const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    const int n = vprintf(f, ap);
    va_end(ap);
    return n;
}

int fputs(const char* s, FILE* /*stream*/) {
    console::console_write(s, static_cast<u32>(strlen(s)));
    return 0;
}

int puts(const char* s) {
    fputs(s, stdout);
    console::console_write("\n", 1);
    return 0;
}

int fputc(int c, FILE* /*stream*/) {
    const char ch = static_cast<char>(c);
    console::console_write(&ch, 1);
    return static_cast<unsigned char>(ch);
}

int putc(int c, FILE* stream) {
    return fputc(c, stream);
}

int putchar(int c) {
    return fputc(c, stdout);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* /*stream*/) {
    console::console_write(static_cast<const char*>(data), static_cast<u32>(size * count));
    return count;
}

int fflush(FILE* /*stream*/) {
    return 0; // unbuffered
}

char* strerror(int e) {
    return const_cast<char*>(error_text(e));
}

void perror(const char* s) {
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
    if (d <= s || d >= s + n) {
        return memcpy(dst, src, n);
    }
    while (n-- != 0) {
        d[n] = s[n];
    }
    return dst;
}

void* memset(void* dst, int c, size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    const auto byte = static_cast<unsigned char>(c);
    if ((reinterpret_cast<u32>(d) & 3) == 0) {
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
    return static_cast<char*>(memcpy(dst, src, strlen(src) + 1));
}

char* strncpy(char* dst, const char* src, size_t n) {
    size_t i = 0;
    for (; i < n && src[i] != '\0'; ++i) {
        dst[i] = src[i];
    }
    for (; i < n; ++i) {
        dst[i] = '\0';
    }
    return dst;
}

int strcmp(const char* a, const char* b) {
    return strncmp(a, b, static_cast<size_t>(-1));
}

int strncmp(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const auto p = static_cast<unsigned char>(a[i]);
        const auto q = static_cast<unsigned char>(b[i]);
        if (p != q) {
            return p < q ? -1 : 1;
        }
        if (p == '\0') {
            return 0;
        }
    }
    return 0;
}

// The program never exits: destructors of static objects never run.
int __cxa_atexit(void (*)(void*), void*, void*) {
    return 0;
}
void* __dso_handle = nullptr;

} // extern "C"

// The C++ declarations of these two give them the C names (string.h's const overloads).
const char* strchr(const char* s, int c) {
    for (;; ++s) {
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
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == static_cast<unsigned char>(c)) {
            return s + i;
        }
    }
    return nullptr;
}
