// The JSON reader: the document tree and the pull cursor agree on what is valid JSON.
#include "FuzzSupport.h"
#include "platform/json/JsonReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ridgeloom;
    const std::string_view text = fuzz::text(data, size);
    const bool tree = JsonValue::parse(text).has_value();
    JsonCursor cursor(text);
    const bool pulled = cursor.skipValue() && cursor.atEnd();
    if (tree != pulled) __builtin_trap();
    return 0;
}
