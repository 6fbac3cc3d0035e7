// printf's conversions as the programs use them: see format.h.
#include "console/format.h"

namespace {

// Text is produced piece by piece through a write callback, with no buffer for the whole. The
// format loop passes plain runs on as they stand and turns each conversion into padding and
// characters, while Out adds up the length that is returned. Output to memory uses the same loop
// with a callback that stores what fits and counts the rest.
struct Out {
    FormatWrite write;
    void* context;
    size_t length = 0;

    void put(const char* s, size_t n) {
        write(context, s, n);
        length += n;
    }
    // A zero or negative n writes nothing, so callers pass width minus length unchecked.
    void pad(char c, int n) {
        for (; n > 0; --n) {
            put(&c, 1);
        }
    }
};

void number(Out& out, unsigned value, bool negative, unsigned base, bool upper, int width,
            bool zero) {
    char digits[12];
    int n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Digits come out lowest first and are written backwards below; testing at the end gives zero
    // its one digit.
    do {
        digits[n++] = set[value % base];
        value /= base;
    } while (value != 0);
    const int fill = width - n - (negative ? 1 : 0);
    // Spaces go before the sign and zeros after it: -5 in width 4 is "  -5" or "-005".
    if (!zero) {
        out.pad(' ', fill);
    }
    if (negative) {
        out.put("-", 1);
    }
    if (zero) {
        out.pad('0', fill);
    }
    while (n > 0) {
        out.put(&digits[--n], 1);
    }
}

// A buffer of size bytes that formatted text goes into, the rest cut.
struct Buffer {
    char* data;
    size_t size;
    size_t length = 0; // of the whole text, what was cut included
};

void to_buffer(void* context, const char* text, size_t n) {
    auto& b = *static_cast<Buffer*>(context);
    for (size_t i = 0; i < n; ++i, ++b.length) {
        // The last byte is kept for the terminator: with size 4, "hello" stores "hel" while length
        // reaches 5.
        if (b.length + 1 < b.size) {
            b.data[b.length] = text[i];
        }
    }
}

} // namespace

int format(FormatWrite write, void* context, const char* f, va_list ap) {
    Out out{write, context};
    while (*f != '\0') {
        if (*f != '%') {
            const char* run = f;
            while (*f != '\0' && *f != '%') {
                ++f;
            }
            out.put(run, static_cast<size_t>(f - run));
            continue;
        }
        const char* start = f++;
        // The 0 is only looked at here; the width loop then takes it as a leading digit, so %08x
        // still gives width 8.
        const bool zero = *f == '0';
        int width = 0;
        while (*f >= '0' && *f <= '9') {
            width = width * 10 + (*f++ - '0');
        }
        // A negative precision means no limit, also when it comes from the * argument.
        int precision = -1;
        if (*f == '.') {
            ++f;
            precision = 0;
            if (*f == '*') {
                precision = va_arg(ap, int);
                ++f;
            } else {
                while (*f >= '0' && *f <= '9') {
                    precision = precision * 10 + (*f++ - '0');
                }
            }
        }
        const char conversion = *f;
        if (conversion == '\0') {
            out.put(start, static_cast<size_t>(f - start));
            break;
        }
        ++f;
        switch (conversion) {
        case 'd':
        case 'i': {
            const int v = va_arg(ap, int);
            // Negating as unsigned also holds for the lowest int, whose magnitude 2147483648 does
            // not fit an int.
            const unsigned magnitude =
                v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
            number(out, magnitude, v < 0, 10, false, width, zero);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
            number(out, va_arg(ap, unsigned), false, conversion == 'u' ? 10 : 16, conversion == 'X',
                   width, zero);
            break;
        case 's': {
            const char* s = va_arg(ap, const char*);
            if (s == nullptr) {
                s = "(null)";
            }
            size_t n = 0;
            while (s[n] != '\0' && (precision < 0 || n < static_cast<size_t>(precision))) {
                ++n;
            }
            out.pad(' ', width - static_cast<int>(n));
            out.put(s, n);
            break;
        }
        case '%':
            out.put("%", 1);
            break;
        default:
            // No argument is taken: %ld writes "%l" here, and the d follows as plain text.
            out.put(start, static_cast<size_t>(f - start)); // not a conversion of this library
            break;
        }
    }
    return static_cast<int>(out.length);
}

int format_to_buffer(char* buffer, size_t size, const char* f, va_list ap) {
    Buffer b{buffer, size};
    const int n = format(to_buffer, &b, f, ap);
    if (size != 0) {
        buffer[b.length < size ? b.length : size - 1] = '\0';
    }
    return n;
}
