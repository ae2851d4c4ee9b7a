// The fixture most unit tests share: a fresh dialog over the scripted window system, in a
// scratch folder of its own, with every scripted answer used by the end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "inserts/insert_list.h"
#include "support/fake_platform.h"
#include "support/scratch_dir.h"

class scripted_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        folder = scratch::enter();
    }
    void TearDown() override
    {
        fake::expect_script_done();
        fake::reset();
        scratch::leave();
    }
    // What the scratch folder holds, by name: the files a command left behind.
    std::set<std::string> names() const
    {
        std::set<std::string> all;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            all.insert(entry.path().filename().string());
        return all;
    }

    std::filesystem::path folder;
};

// An insert-list entry as plain values, to compare whole lists at once.
struct stored {
    std::string path;
    insert_mode mode;
    int64_t value;
    bool operator==(const stored&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const stored& s)
{
    return out << "{" << s.path << ", " << s.mode << ", " << s.value << "}";
}

inline std::vector<stored> entries()
{
    std::vector<stored> all;
    for (const insert_entry* e = inserts.head; e != nullptr; e = e->next)
        all.push_back({ e->path, e->mode, e->value });
    return all;
}
