#pragma once
// The mixed picture loads that show whether picture work gives its memory
// back: noise PNGs (640 x 360, 1920 x 1080), solid PNGs of 4K, 8K and a
// 16384 x 2025 wall, progressive JPEGs (1920 x 1080, 4K), written once into
// a directory; and the loads themselves, taken in turn by a few threads as
// the worker pool's jobs take them (decode, then fit into a canvas).

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Drawing.h"
#include "platform/ImageProcessor.h"
#include "support/JpegBytes.h"
#include "support/SolidPng.h"

namespace testsupport {

// Files of the mixed set under dir; `full` adds the 8K and the wall (what a
// benchmark loads; a sanitizer test keeps to the smaller ones).
inline std::vector<std::string> writeMixedPictures(const std::string& dir, bool full) {
    std::vector<std::string> paths;
    uint32_t seed = 12345;
    for (const auto& [w, h] : {std::pair<int32_t, int32_t>{640, 360}, {1920, 1080}}) {
        draw::CBitmap noise;
        noise.allocPixels(w, h);
        for (uint32_t& p : noise.pixels()) {
            seed = seed * 1103515245u + 12345u;
            p = 0xFF000000u | (seed >> 8);
        }
        paths.push_back(dir + "/noise-" + std::to_string(w) + ".png");
        draw::encodePngFile(noise, paths.back());
    }
    std::vector<std::pair<uint32_t, uint32_t>> solid{{3840, 2160}};
    if (full) solid.insert(solid.end(), {{7680, 4320}, {16384, 2025}});
    for (const auto& [w, h] : solid) {
        paths.push_back(dir + "/solid-" + std::to_string(w) + ".png");
        writeSolidPng(paths.back(), w, h, 40, 90, 160);
    }
    for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{1920, 1080}, {3840, 2160}}) {
        JpegSpec spec;
        spec.progression = JpegProgression::Simple;
        spec.fullChroma = false;
        const std::vector<uint8_t> bytes = solidJpeg(w, h, spec);
        paths.push_back(dir + "/progressive-" + std::to_string(w) + ".jpg");
        std::ofstream(paths.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return paths;
}

// Runs `loads` picture loads over the files in turn, one at a time, each on
// the next of `threads` threads that stay alive between loads (as pool
// threads do): the picture decoded for a 1920 x 1080 canvas and fitted to
// it, then what the job freed handed back as a job's end does. Returns the
// number of loads that succeeded. `between` runs on the calling thread
// after each load.
template <typename Between>
int runMixedPictureLoads(const std::vector<std::string>& files, int loads, int threads, uint32_t canvasWidth,
                         uint32_t canvasHeight, Between&& between) {
    std::mutex mutex;
    std::condition_variable wake;
    int next = -1;  // the load to run, -1 none
    int done = 0;
    bool stop = false;
    std::atomic<int> loaded{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (;;) {
                int mine = -1;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    wake.wait(lock, [&] { return stop || (next >= 0 && next % threads == t); });
                    if (stop) return;
                    mine = next;
                    next = -1;
                }
                {
                    auto picture = CSkiaImageProcessor::create();
                    if (picture->loadPicture(files[static_cast<size_t>(mine) % files.size()], canvasWidth,
                                             canvasHeight) == EPictureLoad::Loaded &&
                        picture->scaleImage(canvasWidth, canvasHeight, 2) != nullptr)
                        ++loaded;
                }
                CImageProcessorBase::returnFreedMemory();
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++done;
                }
                wake.notify_all();
            }
        });
    }
    for (int i = 0; i < loads; ++i) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            next = i;
            wake.notify_all();
            wake.wait(lock, [&] { return done == i + 1; });
        }
        between();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    wake.notify_all();
    for (std::thread& t : pool) t.join();
    return loaded.load();
}

}  // namespace testsupport
