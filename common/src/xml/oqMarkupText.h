// Which texts may reach the XML library. TinyXML 2.6 parses recursively, so a deeply nested text
// exhausts the stack, and it trusts its input to be well-formed UTF-8: a text that ends inside a
// multi-byte sequence makes it read past the terminating NUL. These checks read exactly the given
// bytes, without recursion, before any parse.
#pragma once

#include <cstddef>

namespace oq {
namespace cmn {

// True when text is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF)
// without NUL bytes, without U+FFFE, U+FFFF or a U+FEFF other than a leading byte-order mark (the
// library skips those as white space in some places and not in others), and without numeric
// character references the library would decode to no valid character.
bool oqfMarkupTextWellEncoded(const char* text, size_t size);

// The deepest element nesting the library's parser reaches on a well-encoded text: the scan ends
// constructs where the parser ends them. Stops counting once the depth exceeds limit.
int oqfMarkupNestingDepth(const char* text, size_t size, int limit);

// Both checks: well encoded and nested at most maxDepth levels; also no declaration value that the
// library would print into other markup (one holding a reference, or a '"' inside single quotes).
bool oqfMarkupTextAdmissible(const char* text, size_t size, int maxDepth);

}  // namespace cmn
}  // namespace oq
