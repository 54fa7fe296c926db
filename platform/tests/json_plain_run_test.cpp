#include "platform/json_plain_run.h"

#include <gtest/gtest.h>

#include "platform/json_reader.h"
#include "platform/json_writer.h"

namespace platform {
namespace {

// Every byte that needs a closer look, at every place of a string longer than two
// words, ends the run there; the reader and writer then round-trip the text.
TEST(JsonPlainRun, StopsAtEachByteThatNeedsALook) {
    const std::string stops = {'"', '\\', '\n', '\x1f', '\0', '\x80', '\xc3', '\xff'};
    for (std::size_t at = 0; at < 21; ++at) {
        for (const char stop : stops) {
            std::string text(21, 'a');
            text[at] = stop;
            EXPECT_EQ(json_plain_run(text), at) << at << " " << int(static_cast<unsigned char>(stop));
        }
        std::string text = std::string(21, '~');
        text[at] = '\x7f';
        EXPECT_EQ(json_plain_run(text), text.size());
        text[at] = '\n';
        text.replace(at + 1 < 21 ? at + 1 : 0, 1, "\xc3\xa9");
        EXPECT_EQ(parse_json(write_json(Json(text))).value(), Json(text)) << at;
    }
}

}  // namespace
}  // namespace platform
