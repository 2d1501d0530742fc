// SPDX-License-Identifier: Apache-2.0
// The document size limit of the writer, which the public interface cannot
// reach without a document of more than 2 GiB.
#include "doc_writer.h"
#include "malloc_bytes.h"
#include "ovxmlwrap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(XmlDictLimits, SinkRefusesToGrowPastItsLimit) {
    ovxml::GrowBuffer sink(10);
    EXPECT_TRUE(sink.append("12345", 5));
    EXPECT_TRUE(sink.append("67890", 5));
    EXPECT_FALSE(sink.append("x", 1));
    EXPECT_TRUE(sink.failed());
    // Once failed, it stays failed and hands nothing over.
    EXPECT_FALSE(sink.append("", 0));
    ovxml::MallocBytes out;
    EXPECT_FALSE(sink.finish(out));
    EXPECT_EQ(out.data(), nullptr);
}

TEST(XmlDictLimits, SinkHandsOverATerminatedCopy) {
    ovxml::GrowBuffer sink(1u << 20);
    const std::string chunk(1000, 'a');
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(sink.append(chunk.data(), chunk.size()));
    }
    ovxml::MallocBytes out;
    ASSERT_TRUE(sink.finish(out));
    ASSERT_EQ(out.size(), 100000u);
    EXPECT_EQ(out.data()[99999], 'a');
    EXPECT_EQ(out.data()[100000], '\0');
}

TEST(XmlDictLimits, DocumentLargerThanTheLimitFailsAsMemory) {
    auto writer = ovxml::DocumentWriter::create();
    ASSERT_NE(writer, nullptr);
    const std::string text(100, 'x');
    ASSERT_EQ(writer->addString("s", text, ""), OVXML_OK);

    ovxml::MallocBytes out;
    EXPECT_EQ(writer->finish(out, 100), OVXML_ERR_MEMORY);
    EXPECT_EQ(out.data(), nullptr);
    ASSERT_EQ(writer->finish(out, 1000), OVXML_OK);
    EXPECT_NE(std::strstr(reinterpret_cast<const char*>(out.data()), text.c_str()), nullptr);
}

} // namespace
