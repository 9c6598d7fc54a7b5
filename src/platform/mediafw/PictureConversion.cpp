#include "platform/mediafw/PictureConversion.h"

namespace skm::mf {

namespace {
// Scopes open on this thread (they may nest).
thread_local int tScopes = 0;
} // namespace

TConvertElsewhere::TConvertElsewhere() { ++tScopes; }
TConvertElsewhere::~TConvertElsewhere() { --tScopes; }
bool TConvertElsewhere::Active() { return tScopes > 0; }

} // namespace skm::mf
