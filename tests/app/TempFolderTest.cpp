#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

// Tests run as parallel processes under one temp folder: two throw-away folders made at the same
// moment must never be one folder, or the first to finish removes the other's files.
TEST (TempFolder, FoldersMadeAtTheSameMomentAreNeverShared)
{
    constexpr int rounds = 20;
    constexpr int makers = 8;
    for (int round = 0; round < rounds; ++round)
    {
        std::atomic<int> ready { 0 };
        std::vector<std::unique_ptr<apptest::TempFolder>> folders (makers);
        std::vector<std::thread> threads;
        for (int i = 0; i < makers; ++i)
            threads.emplace_back ([&, i] {
                ++ready;
                while (ready.load() < makers)
                    std::this_thread::yield();
                folders[(size_t) i] = std::make_unique<apptest::TempFolder>();
            });
        for (auto& thread : threads)
            thread.join();

        std::set<juce::String> roots;
        for (const auto& folder : folders)
        {
            EXPECT_TRUE (folder->root.isDirectory()) << "round " << round << ": " << folder->root.getFullPathName();
            roots.insert (folder->root.getFullPathName());
        }
        ASSERT_EQ (roots.size(), (size_t) makers) << "round " << round << ": two folders made together are one";
    }
}
