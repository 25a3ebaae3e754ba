/*
 * Moves the process into a temporary directory, and back out before that directory's member is
 * destroyed.
 */
#include "tests/vision/scratch_dir.h"

#include <filesystem>

ScratchDir::ScratchDir() : dir_("circle-steer-vision")
{
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(dir_.path());
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}
