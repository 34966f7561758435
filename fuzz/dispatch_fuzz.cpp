// The automation interface as outside input: any member, any call kind, any
// argument types and counts, named arguments and by-reference values must give
// a result or an automation error, never a crash or a leak. The bytes left
// over are loaded as persistent state.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "typelib.h"
#include "vx/comptr.h"
#include "vx/vxavi.h"

// Returns the class object for a class ID; the fuzzer uses it to get a factory for the control.
extern "C" HRESULT Constructor(void** out, const GUID* clsid, const GUID* iid, uint32_t reserved);

namespace {

// Reads the fuzz bytes from front to back; once they run out, byte() returns 0, so reading never
// goes past the input.
struct Input {
    const uint8_t* data;
    size_t size;
    uint8_t byte() {
        if (!size) return 0;
        --size;
        return *data++;
    }
    int32_t i32() {
        int32_t v = 0;
        // Big-endian: bytes 01 02 03 04 give 0x01020304; a short input is padded with zero bytes.
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }
};

// Created once in LLVMFuzzerInitialize and shared by every run.
IDispatch* gControl = nullptr;
IUnknown* gPictures[3] = {};  // 32-bit, 8-bit and 1-bit pictures to pass as arguments
std::string gScratch;         // file names given to members always point in here

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/vxfuzzd.XXXXXX";
    // The scratch folder is made before the registry root variable points at it and before the
    // control exists.
    gScratch = mkdtemp(tmpl);
    setenv("VX_REGISTRY_ROOT", gScratch.c_str(), 1);
    IClassFactory* factory = nullptr;
    Constructor(reinterpret_cast<void**>(&factory), &vx::typelib::library().controlClsid,
                &IID_IClassFactory, 0);
    // The control is reached only through IDispatch; the factory is released once the instance
    // exists.
    factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&gControl));
    factory->Release();
    // Pictures made through the control itself.
    const LONG depths[3] = {32, 8, 1};
    for (int i = 0; i < 3; ++i) {
        // DISPPARAMS lists arguments from last to first, so args[3] is the first parameter.
        VARIANT args[4];
        for (auto& a : args) VariantInit(&a);
        args[3].vt = VT_I4;
        // The widths are 7, 8 and 9, one per depth.
        args[3].lVal = 7 + i;  // width
        args[2].vt = VT_I4;
        args[2].lVal = 5;  // height
        args[1].vt = VT_I4;
        args[1].lVal = 0x336699;  // colour
        args[0].vt = VT_I4;
        args[0].lVal = depths[i];
        DISPPARAMS dp{args, nullptr, 4, 0};
        VARIANT r;
        VariantInit(&r);
        gControl->Invoke(vx::dispid::CreatePicture, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr,
                         nullptr);
        // The reference in the result is kept for the whole process, since r is never cleared.
        gPictures[i] = r.punkVal;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const auto& members = vx::typelib::library().members;
    // One to four calls per input, fewer if the bytes run out.
    int calls = 1 + in.byte() % 4;
    for (int c = 0; c < calls && in.size; ++c) {
        const auto& member = members[in.byte() % members.size()];
        // When the high bit is set, the next four bytes give an arbitrary DISPID in place of the
        // member's own.
        DISPID id = (in.byte() & 0x80) ? in.i32() : member.id;
        // The low four bits allow any mix of method, property get, put and put-by-reference.
        WORD flags = in.byte() & 0x0F;
        // Up to 13 arguments, of which up to 2 are named, with named never exceeding the count.
        UINT count = in.byte() % 14;
        UINT named = in.byte() % 3;
        if (named > count) named = count;
        std::vector<VARIANT> args(count);
        std::vector<LONG> longs(count);
        std::vector<IUnknown*> objects(count, nullptr);
        std::vector<VARIANT> inner(count);
        std::vector<DISPID> names(named);
        // A signed byte modulo 16 gives named DISPIDs from -15 to 15.
        for (auto& n : names) n = static_cast<int8_t>(in.byte()) % 16;
        for (UINT i = 0; i < count; ++i) {
            VARIANT& v = args[i];
            VariantInit(&v);
            VariantInit(&inner[i]);
            switch (in.byte() % 13) {
                // Left as VT_EMPTY.
                case 0: break;
                case 1:
                    v.vt = VT_I2;
                    v.iVal = static_cast<int16_t>(in.i32());
                    break;
                case 2:
                    v.vt = VT_I4;
                    v.lVal = in.i32();
                    break;
                case 3: {
                    v.vt = VT_R4;
                    int32_t b = in.i32();
                    // The float is built from raw bits, so NaNs and infinities are reached.
                    std::memcpy(&v.fltVal, &b, 4);
                    break;
                }
                case 4:
                    v.vt = VT_R8;
                    v.dblVal = in.i32() * 1e-3;
                    break;
                case 5:
                    v.vt = VT_BOOL;
                    v.boolVal = (in.byte() & 1) ? VARIANT_TRUE : VARIANT_FALSE;
                    break;
                case 6: {
                    // Text arguments: digits, names and NULs; file names stay in the scratch
                    // folder.
                    std::u16string s;
                    // Up to 23 UTF-16 units, each taken from one byte, so NULs and all values from
                    // 0 to 255 appear.
                    for (int n = in.byte() % 24; n > 0; --n)
                        s.push_back(static_cast<char16_t>(in.byte()));
                    // Half of the strings are prefixed with a path inside the scratch folder.
                    if (in.byte() & 1) s = vx::toUtf16(gScratch + "/f") + s;
                    v.vt = VT_BSTR;
                    v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
                    break;
                }
                // An IUnknown argument whose pointer is null, since VariantInit zeroed it.
                case 7: v.vt = VT_UNKNOWN; break;
                case 8:
                    v.vt = VT_ERROR;
                    v.scode = DISP_E_PARAMNOTFOUND;
                    break;
                case 9:
                    v.vt = VT_I4 | VT_BYREF;
                    // By-reference long whose pointer is null half of the time.
                    v.plVal = (in.byte() & 1) ? &longs[i] : nullptr;
                    break;
                case 10:
                    v.vt = VT_VARIANT | VT_BYREF;
                    v.pvarVal = &inner[i];
                    break;
                case 11:
                    v.vt = VT_UNKNOWN | VT_BYREF;
                    // Points at a slot where the member may return an object; anything stored
                    // there is released after the call.
                    v.ppunkVal = &objects[i];
                    break;
                case 12:
                    v.vt = VT_UNKNOWN;
                    v.punkVal = gPictures[in.byte() % 3];
                    // AddRef balances the release that VariantClear performs afterwards.
                    if (v.punkVal) v.punkVal->AddRef();
                    break;
            }
        }
        // A BSTR aimed at a file parameter must not leave the scratch folder.
        for (UINT i = 0; i < count; ++i) {
            if (args[i].vt != VT_BSTR) continue;
            std::u16string_view s = vx::bstrView(args[i].bstrVal);
            // Any absolute path that does not start with the scratch folder is replaced by a
            // relative name.
            if (!s.empty() && s[0] == u'/' && s.find(vx::toUtf16(gScratch)) != 0) {
                SysFreeString(args[i].bstrVal);
                args[i].bstrVal = SysAllocString(u"relative-name");
            }
        }
        // Null arrays are passed when the counts are zero.
        DISPPARAMS dp{count ? args.data() : nullptr, named ? names.data() : nullptr, count, named};
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO info{};
        UINT argErr = 0;
        // The returned HRESULT is ignored; a run fails only by crashing or leaking.
        gControl->Invoke(id, IID_NULL, 0, flags, &dp, &result, &info, &argErr);
        VariantClear(&result);
        // Invoke may fill these exception strings, and they belong to the caller.
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
        for (auto& v : args) VariantClear(&v);
        for (auto& v : inner) VariantClear(&v);
        for (auto* o : objects)
            if (o) o->Release();
    }
    // What is left: persistent state.
    IPersistStreamInit* persist = nullptr;
    gControl->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist));
    IStream* stream = nullptr;
    // TRUE makes the stream free its memory when it is released.
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    stream->Write(in.data, static_cast<ULONG>(in.size), nullptr);
    // Rewound so that Load reads the leftover bytes from their start; there may be none.
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    persist->Load(stream);
    stream->Release();
    persist->Release();
    return 0;
}
