// Formatted output of the console's C library: printf's conversions as the programs use them,
// for any output.
//
// Conversions: d and i (int), u, x and X (unsigned), s (a string; "(null)" for none), and %%.
// A width in digits pads on the left, with zeros after the flag 0 (numbers only); a precision
// (digits, or * from an int argument) is the most characters of a string taken. Anything else
// after a % (other flags, length modifiers, other conversions) is not formatted: it is written
// as it stands.
#pragma once

#include <cstdarg>
#include <cstddef>

// Where formatted text goes: n characters of text at a time, to context.
using FormatWrite = void (*)(void* context, const char* text, size_t n);

// Writes the text of f with the arguments ap through write: the number of characters written.
int format(FormatWrite write, void* context, const char* f, va_list ap);
// vsnprintf: the text into buffer, cut to size - 1 characters and terminated (nothing written
// when size is 0); the length of the whole text.
int format_to_buffer(char* buffer, size_t size, const char* f, va_list ap);
