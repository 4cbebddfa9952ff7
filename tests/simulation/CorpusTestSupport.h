#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/ByteReader.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::simulation::test {

// What one fuzz corpus file must give: the records read before its stream ends, and whether the
// whole file was read or a record was refused.
struct CorpusOutcome {
    size_t records;
    bool whole;
};

// Feeds every file of fuzz/corpus/<target> to `read` (which reads the stream from the reader and
// answers the records it read) and checks it against `expected`, which must name every file: a
// file the fuzzer found joins the table with what it must give. With `quietWhenWhole`, a file
// read whole logs no error and one refused at most one line.
template <typename Read>
void expectCorpusOutcomes(std::string const& target, std::map<std::string, CorpusOutcome> const& expected, Read read,
                          bool quietWhenWhole = false) {
    size_t files = 0;
    for (auto const& entry : std::filesystem::directory_iterator(qvl::test::sourceDir() / "fuzz" / "corpus" / target)) {
        if (!entry.is_regular_file())
            continue;
        files++;
        std::string name = entry.path().filename().string();
        qvl::test::LogCapture log;
        std::string bytes = qvl::test::readFile(entry.path());
        ByteReader reader(bytes);
        size_t records = read(reader);
        bool whole = reader.ok() && reader.atEnd();
        auto known = expected.find(name);
        if (known == expected.end()) {
            ADD_FAILURE() << name << " gives " << records << " records, " << (whole ? "whole" : "refused")
                          << ": add it to the table";
            continue;
        }
        EXPECT_EQ(records, known->second.records) << name << log.dump();
        EXPECT_EQ(whole, known->second.whole) << name << log.dump();
        if (quietWhenWhole) {
            EXPECT_LE(log.errors().size(), whole ? 0u : 1u) << name << log.dump();
        }
    }
    EXPECT_EQ(files, expected.size());
}

} // namespace qvl::simulation::test
