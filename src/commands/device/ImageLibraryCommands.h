#pragma once
// The image library kept with the image-library peer: 0x1D01 announces an
// import and 0x1D02 carries its pieces, 0x1D10 and 0x1D11 set an image's
// remark and name, 0x1D12 deletes images and 0x1D13 clears the library;
// where images go, their uses go from every output group. Main loop thread.

#include <cstdint>
#include <optional>
#include <string>

// The import progress of the bytes up to `end` of `fileLength`, in
// hundredths of a percent, 0 to 6000 in steps of 100.
uint16_t imageImportProgress(uint64_t end, uint32_t fileLength);
