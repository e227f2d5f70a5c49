// Object files through the installed library: a store and a load, and a refused image.
#include <tessaline/tessaline.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "check.h"

TSL_CHECK_CASE(object_file_round_trip) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("tsl_consumer_" + std::to_string(std::random_device{}()) + ".obj"))
                                 .string();
    CBase stored("consumer", 42);
    TSL_EXPECT(stored.StoreToFile(path.c_str()) == 0);
    CBase loaded;
    TSL_EXPECT(loaded.LoadFromFile(path.c_str()) == 0);
    TSL_EXPECT(std::string(loaded.GetName()) == "consumer");
    TSL_EXPECT(loaded.m_dwType == 42);
    std::remove(path.c_str());
    TSL_EXPECT(loaded.LoadFromFile(path.c_str()) == 1);
    unsigned char image[16] = {};
    TSL_EXPECT(loaded.LoadFromMemory(image, sizeof image, 0) == 1);
}

// A name this long beside the temporary folder passes the length a Windows path may have
// (MAX_PATH): a check of the Linux machine's paths.
#ifndef _WIN32
TSL_CHECK_CASE(object_file_with_a_245_byte_name) {
    const consumer::ScopedRoot root;
    const std::string name = std::string(241, 'n') + ".obj";
    const std::string path = root.path() + "/" + name;
    CBase stored("long name", 5);
    TSL_EXPECT(stored.StoreToFile(path.c_str()) == 0);
    CBase loaded;
    TSL_EXPECT(loaded.LoadFromFile(path.c_str()) == 0);
    TSL_EXPECT(std::string(loaded.GetName()) == "long name");
    // Nothing but the file is left beside it.
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
        entries += entry.path().filename() == name ? 1 : 100;
    }
    TSL_EXPECT(entries == 1);
}
#endif
