#pragma once

#include <QString>

// Decodes &amp; &lt; &gt; &laquo; &nbsp; (to a plain space) &quot; &raquo; and every numeric
// reference (decimal, or hex after "$", "x" or "0x") in one pass; other names are copied and a
// final "&" is dropped. Code points above U+FFFF become surrogate pairs; signed references and
// values above U+10FFFF become U+FFFD. The text ends at its first U+0000. Never fails; the
// result is never longer than the input.
QString HtmlDecode(const QString& s);

// An HTML fragment as one line of plain text: HtmlDecode, then a fixed list of replacements
// (entities left by the decoding, <br>, CR and LF), then everything from each "<" to the next
// ">" removed (to the end when none follows). Linear in the fragment's length. Not trimmed.
QString CleanHtmlText(const QString& html);
