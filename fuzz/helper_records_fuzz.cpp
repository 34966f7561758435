// The helper's reading of the records a host sends: the first byte picks the
// record kind, the rest is the record. Draw regions are rebuilt as the helper
// builds them, and an appended frame's pixels are all read.
#include <cstdint>
#include <vector>

#include "records.h"
#include "vx/gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t kind = data[0] % 5;
    const uint8_t* record = data + 1;
    const size_t bytes = size - 1;
    using namespace qrn::helper;
    switch (kind) {
        case 0:
            if (auto r = readOpenAs(record, bytes)) (void)r->path.size();
            break;
        case 1:
            if (auto r = readDraw(record, bytes); r && !r->region.empty()) {
                HRGN region = ExtCreateRegion(nullptr, DWORD(r->region.size()),
                                              reinterpret_cast<const RGNDATA*>(r->region.data()));
                if (region) {
                    std::vector<uint8_t> back(GetRegionData(region, 0, nullptr));
                    GetRegionData(region, DWORD(back.size()),
                                  reinterpret_cast<RGNDATA*>(back.data()));
                    DeleteObject(region);
                }
            }
            break;
        case 2: (void)readWriteOpen(record, bytes); break;
        case 3:
            if (auto r = readAppendFrame(record, bytes)) {
                volatile uint8_t sum = 0;
                for (size_t i = 0; i < r->bytes; ++i) sum = uint8_t(sum + r->pixels[i]);
            }
            break;
        default:
            if (auto r = readChannels(record, bytes))
                for (const auto& e : r->entries) (void)areaText(e.path, sizeof e.path);
            break;
    }
    return 0;
}
