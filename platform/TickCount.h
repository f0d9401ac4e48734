#pragma once

#include <QtGlobal>

// Milliseconds since the machine started, wrapping at 32 bits like the desktop's tick count, so that
// differences taken modulo 2^32 stay right across a wrap.
quint32 GetTickCount();
