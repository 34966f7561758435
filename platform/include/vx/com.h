// COM-compatible binary interface of the platform layer.
//
// Interfaces are abstract classes without virtual destructors, so the
// Itanium C++ ABI lays out their virtual tables in declaration order exactly
// as the COM binary standard requires: any client with a C FFI can call them.
#pragma once

#include <cstddef>
#include <cstdint>

using HRESULT = int32_t;
using SCODE = int32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using USHORT = uint16_t;
using SHORT = int16_t;
using UINT = uint32_t;
using BOOL = int32_t;
using BYTE = uint8_t;
using LCID = uint32_t;
using ULONG_PTR = uintptr_t;
using DISPID = int32_t;
using MEMBERID = int32_t;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using OLE_COLOR = uint32_t;
using OLE_HANDLE = uint32_t;
using ULARGE_INTEGER = uint64_t;
using LARGE_INTEGER = int64_t;

// VARIANT_TRUE sets all 16 bits (-1), unlike BOOL TRUE, which is 1. A VARIANT_BOOL holding 1
// therefore does not compare equal to VARIANT_TRUE, so test against VARIANT_FALSE when any nonzero
// value should count as true.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;
// C libraries (libjpeg) may have defined these as macros already.
#ifndef TRUE
constexpr BOOL TRUE = 1;
#endif
#ifndef FALSE
constexpr BOOL FALSE = 0;
#endif

// The fields take 4+2+2+8 bytes with no padding, which the assertion below checks. That keeps the
// in-memory layout equal to the 16-byte binary identifier that other languages pass across the
// interface.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
static_assert(sizeof(GUID) == 16);

// Compares the three integer fields, then the eight trailing bytes. With no padding, this is the
// same as comparing all 16 bytes, and it works on the inline constexpr identifiers declared below.
inline bool operator==(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           __builtin_memcmp(a.Data4, b.Data4, 8) == 0;
}
// Same result as operator==, for code that is written against the COM spelling.
inline bool IsEqualGUID(const GUID& a, const GUID& b) {
    return a == b;
}

// ---- results ----
constexpr bool SUCCEEDED(HRESULT hr) {
    // Only the sign bit matters, so S_FALSE (1) counts as success too. Callers that must tell
    // "done" from "done, but no" have to compare with S_OK exactly.
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}
// Reinterprets a 32-bit hexadecimal code as signed. 0x80004005 (2147500037) wraps to -2147467259,
// so FAILED is true for it, while small codes such as 1 stay positive.
constexpr HRESULT hresult(uint32_t v) {
    return static_cast<HRESULT>(v);
}

// Both success codes are non-negative, so SUCCEEDED accepts them alike. A method that answers yes
// or no returns S_OK for yes and S_FALSE for no.
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// Every code from here through the dispatch errors is built from a value with the top bit set, so
// each one is negative and FAILED returns true.
constexpr HRESULT E_NOTIMPL = hresult(0x80004001);
constexpr HRESULT E_NOINTERFACE = hresult(0x80004002);
constexpr HRESULT E_POINTER = hresult(0x80004003);
constexpr HRESULT E_ABORT = hresult(0x80004004);
constexpr HRESULT E_FAIL = hresult(0x80004005);
constexpr HRESULT E_UNEXPECTED = hresult(0x8000FFFF);
constexpr HRESULT E_INVALIDARG = hresult(0x80070057);
constexpr HRESULT E_ACCESSDENIED = hresult(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = hresult(0x8007000E);
constexpr HRESULT CLASS_E_NOAGGREGATION = hresult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresult(0x80040111);
constexpr HRESULT CONNECT_E_NOCONNECTION = hresult(0x80040200);
constexpr HRESULT CONNECT_E_ADVISELIMIT = hresult(0x80040201);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = hresult(0x80040202);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = hresult(0x8002802B);
constexpr HRESULT STG_E_INVALIDFUNCTION = hresult(0x80030001);
constexpr HRESULT STG_E_READFAULT = hresult(0x8003001E);
constexpr HRESULT STG_E_MEDIUMFULL = hresult(0x80030070);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = hresult(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = hresult(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = hresult(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = hresult(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = hresult(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = hresult(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = hresult(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = hresult(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = hresult(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = hresult(0x8002000B);
constexpr HRESULT DISP_E_UNKNOWNLCID = hresult(0x8002000C);
constexpr HRESULT DISP_E_BADPARAMCOUNT = hresult(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = hresult(0x8002000F);

// ---- VARIANT ----
enum VARENUM : VARTYPE {
    // Base types fill the low 12 bits (VT_TYPEMASK). VT_ARRAY and VT_BYREF are flag bits OR'd on
    // top: VT_BYREF|VT_I4 is 0x4003, and 0x4003 & VT_TYPEMASK gives back 3. VT_PTR and
    // VT_USERDEFINED are declared separately with the type descriptions below.
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

struct IUnknown;
struct IDispatch;
struct SAFEARRAY;

// A tagged union. vt plus three reserved WORDs fill 8 bytes, so the value starts at offset 8. The
// two-pointer brecVal makes the union 16 bytes, for 24 in all; the assertions below pin both
// numbers on a 64-bit target.
struct VARIANT {
    // Selects the one union member that is meaningful. With VT_BYREF set, the pointer member for
    // the base type holds the value's address instead: plVal for VT_BYREF|VT_I4, or pvarVal for
    // VT_BYREF|VT_VARIANT.
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        int64_t llVal;
        uint64_t ullVal;
        int32_t lVal;
        uint32_t ulVal;
        int16_t iVal;
        uint16_t uiVal;
        int8_t cVal;
        uint8_t bVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        int32_t* plVal;
        uint32_t* pulVal;
        int16_t* piVal;
        uint16_t* puiVal;
        int8_t* pcVal;
        uint8_t* pbVal;
        int64_t* pllVal;
        uint64_t* pullVal;
        float* pfltVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        VARIANT* pvarVal;
        void* byref;
        // The largest member, so it fixes the union's size at two pointers.
        struct {
            void* pvRecord;
            void* pRecInfo;
        } brecVal;
    };
};
static_assert(sizeof(VARIANT) == 24);
static_assert(offsetof(VARIANT, lVal) == 8);
using VARIANTARG = VARIANT;

// DISPID_PROPERTYPUT is the named-argument identifier that marks the value being assigned in a
// property put, and DISPID_VALUE names an object's default member.
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_BACKCOLOR = -501;

// Each flag is a separate bit, so one Invoke may carry several. METHOD|PROPERTYGET (3) is common
// from late-bound callers, so test flags with & rather than ==.
constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 8;

// VariantChangeType flags
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;

// By automation convention, rgvarg holds the arguments last-first, and its first cNamedArgs
// entries pair with rgdispidNamedArgs. Two pointers plus two UINTs give the 24 bytes asserted
// below.
struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};
static_assert(sizeof(DISPPARAMS) == 24);

// Padding after wReserved, dwHelpContext and scode brings the fields to the asserted 64 bytes. The
// BSTR members are automation strings that the receiver frees. When pfnDeferredFillIn is set, the
// caller invokes it to fill in the remaining fields.
struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};
static_assert(sizeof(EXCEPINFO) == 64);

// ---- interfaces ----
struct ITypeInfo;

// These three methods take vtable slots 0 to 2 of every interface below, and each derived
// interface appends its own methods in declaration order. answerQuery in comptr.h implements
// QueryInterface from a table of identifiers.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;  // released, never deleted through an interface
};

// Slots 3 and 4 follow IUnknown's. A non-null outer asks for aggregation, and a factory that will
// not aggregate answers CLASS_E_NOAGGREGATION.
struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;  // released, never deleted through an interface
};

// A late-bound caller first maps names to DISPIDs with GetIDsOfNames, then calls Invoke with those
// ids. In both, riid is expected to be IID_NULL, and DISP_E_UNKNOWNINTERFACE is the usual answer
// otherwise.
struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                  DISPID* ids) = 0;
    // result may be null when the caller wants no value. On a bad argument, argErr receives the
    // offending index in rgvarg's reversed order.
    virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) = 0;

protected:
    ~IDispatch() = default;  // released, never deleted through an interface
};

struct IConnectionPoint;
struct IConnectionPointContainer;

// Pairs a connected sink with the cookie that Advise handed out for it.
struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};

// Next fills at most count entries and returns S_FALSE when fewer were left. Each returned pUnk
// carries a reference that the caller releases.
struct IEnumConnections : IUnknown {
    virtual HRESULT Next(ULONG count, CONNECTDATA* out, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** ppEnum) = 0;

protected:
    ~IEnumConnections() = default;  // released, never deleted through an interface
};

struct IEnumConnectionPoints : IUnknown {
    virtual HRESULT Next(ULONG count, IConnectionPoint** out, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** ppEnum) = 0;

protected:
    ~IEnumConnectionPoints() = default;  // released, never deleted through an interface
};

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;

protected:
    ~IConnectionPointContainer() = default;  // released, never deleted through an interface
};

// Advise stores the sink and returns a cookie. Only that cookie undoes it through Unadvise, and an
// unknown cookie conventionally yields CONNECT_E_NOCONNECTION.
struct IConnectionPoint : IUnknown {
    virtual HRESULT GetConnectionInterface(IID* piid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;

protected:
    ~IConnectionPoint() = default;  // released, never deleted through an interface
};

// Storage streams, as far as persistence needs them.
enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

// Read and Write may move fewer than cb bytes. The actual count goes to read or written when that
// pointer is not null.
struct ISequentialStream : IUnknown {
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* read) = 0;
    virtual HRESULT Write(const void* pv, ULONG cb, ULONG* written) = 0;

protected:
    ~ISequentialStream() = default;  // released, never deleted through an interface
};

// Only declared, so Stat can appear in the vtable without the structure being defined. Code here
// can pass nothing but a pointer to it.
struct STATSTG;
struct IStream : ISequentialStream {
    // move is signed, so a negative value with STREAM_SEEK_CUR or STREAM_SEEK_END steps backward.
    // The resulting absolute position goes to newPosition if it is given.
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER newSize) = 0;
    virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read,
                           ULARGE_INTEGER* written) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
    virtual HRESULT Clone(IStream** ppStream) = 0;

protected:
    ~IStream() = default;  // released, never deleted through an interface
};

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;

protected:
    ~IPersist() = default;  // released, never deleted through an interface
};

// A container calls exactly one of InitNew or Load before it uses the object. Save with clearDirty
// true resets what IsDirty reports afterwards.
struct IPersistStreamInit : IPersist {
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
    virtual HRESULT InitNew() = 0;

protected:
    ~IPersistStreamInit() = default;  // released, never deleted through an interface
};

// Filled by GetPages. pElems is allocated by the callee in task memory, and the caller frees it
// with CoTaskMemFree.
struct CAUUID {
    ULONG cElems;
    GUID* pElems;
};

struct ISpecifyPropertyPages : IUnknown {
    virtual HRESULT GetPages(CAUUID* pages) = 0;

protected:
    ~ISpecifyPropertyPages() = default;  // released, never deleted through an interface
};

// ---- standard identifiers ----
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// Being inline constexpr, each identifier is one object shared by all translation units. That lets
// InterfaceEntry in comptr.h hold references to them and compare by value.
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The riid that IDispatch::GetIDsOfNames and Invoke expect.
inline constexpr IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IConnectionPoint = {
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IEnumConnections = {
    0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IEnumConnectionPoints = {
    0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IPicture = {
    0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};
inline constexpr IID IID_ISequentialStream = {
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersistStreamInit = {
    0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
inline constexpr IID IID_ISpecifyPropertyPages = {
    0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// ---- property pages ----
struct SIZE {
    LONG cx;
    LONG cy;
};

// The caller sets cb. The three strings are handed over in task memory, of the kind taskMemoryText
// in comptr.h produces, and the caller frees them with CoTaskMemFree.
struct PROPPAGEINFO {
    ULONG cb;
    LPOLESTR pszTitle;
    SIZE size;
    LPOLESTR pszDocString;
    LPOLESTR pszHelpFile;
    DWORD dwHelpContext;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct IPropertyPageSite;
// The usual order is SetPageSite, SetObjects, Activate, Show, then Apply when IsPageDirty reports
// S_OK, and Deactivate last. hwndParent is a 32-bit platform handle like the window handles below.
struct IPropertyPage : IUnknown {
    virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;
    virtual HRESULT Activate(uint32_t hwndParent, const RECT* rect, BOOL modal) = 0;
    virtual HRESULT Deactivate() = 0;
    virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
    virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
    virtual HRESULT Show(UINT cmdShow) = 0;
    virtual HRESULT Move(const RECT* rect) = 0;
    virtual HRESULT IsPageDirty() = 0;
    virtual HRESULT Apply() = 0;
    virtual HRESULT Help(LPCOLESTR helpDir) = 0;
    virtual HRESULT TranslateAccelerator(void* msg) = 0;

protected:
    ~IPropertyPage() = default;  // released, never deleted through an interface
};

inline constexpr IID IID_IPropertyPage = {
    0xB196B28D, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// What a page tells its frame (OnStatusChange).
constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
// Bits that can be combined: DIRTY|VALIDATE (3) tells the frame that the page changed and should
// be validated.
constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;
constexpr DWORD PROPPAGESTATUS_CLEAN = 0x4;

struct IPropertyPageSite : IUnknown {
    virtual HRESULT OnStatusChange(DWORD flags) = 0;
    virtual HRESULT GetLocaleID(LCID* lcid) = 0;
    virtual HRESULT GetPageContainer(IUnknown** container) = 0;
    virtual HRESULT TranslateAccelerator(void* msg) = 0;

protected:
    ~IPropertyPageSite() = default;  // released, never deleted through an interface
};

inline constexpr IID IID_IPropertyPageSite = {
    0xB196B28C, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// ---- embedding: verbs and drawing of an object in its container ----
struct RECTL {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

// A container's site; the control keeps it and calls none of its own methods.
struct IOleClientSite : IUnknown {
protected:
    ~IOleClientSite() = default;  // released, never deleted through an interface
};
// Only declared; Draw, GetColorSet and Freeze take it by pointer, usually null for the screen.
struct DVTARGETDEVICE;

constexpr DWORD DVASPECT_CONTENT = 1;
// Verbs for DoVerb. Negative values are the predefined verbs, and an unsupported one is answered
// with OLEIOBJ_E_INVALIDVERB's counterpart OLEOBJ_E_INVALIDVERB.
constexpr LONG OLEIVERB_PRIMARY = 0;
constexpr LONG OLEIVERB_PROPERTIES = -7;
// The forms GetUserType accepts, from the full class name to the application name.
constexpr DWORD USERCLASSTYPE_FULL = 1;
constexpr DWORD USERCLASSTYPE_SHORT = 2;
constexpr DWORD USERCLASSTYPE_APPNAME = 3;
constexpr HRESULT OLEOBJ_E_INVALIDVERB = hresult(0x80040181);
constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = hresult(0x80040003);
constexpr HRESULT DV_E_LINDEX = hresult(0x80040068);
constexpr HRESULT DV_E_DVASPECT = hresult(0x8004006B);
constexpr HRESULT VIEW_E_DRAW = hresult(0x80040140);

// Window handles and device contexts are the 32-bit handles of the platform layer.
struct IOleObject : IUnknown {
    virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
    virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
    virtual HRESULT SetHostNames(LPCOLESTR containerApp, LPCOLESTR containerObject) = 0;
    virtual HRESULT Close(DWORD saveOption) = 0;
    virtual HRESULT SetMoniker(DWORD which, IUnknown* moniker) = 0;
    virtual HRESULT GetMoniker(DWORD assign, DWORD which, IUnknown** moniker) = 0;
    virtual HRESULT InitFromData(IUnknown* dataObject, BOOL creation, DWORD reserved) = 0;
    virtual HRESULT GetClipboardData(DWORD reserved, IUnknown** dataObject) = 0;
    // Runs a verb such as OLEIVERB_PRIMARY or OLEIVERB_PROPERTIES. hwndParent and posRect place
    // any window the verb opens.
    virtual HRESULT DoVerb(LONG verb, void* msg, IOleClientSite* activeSite, LONG index,
                           uint32_t hwndParent, const RECT* posRect) = 0;
    virtual HRESULT EnumVerbs(IUnknown** enumVerbs) = 0;
    virtual HRESULT Update() = 0;
    virtual HRESULT IsUpToDate() = 0;
    virtual HRESULT GetUserClassID(CLSID* clsid) = 0;
    // The name comes back in task memory, and the caller frees it with CoTaskMemFree.
    virtual HRESULT GetUserType(DWORD form, LPOLESTR* userType) = 0;
    virtual HRESULT SetExtent(DWORD aspect, SIZE* size) = 0;
    virtual HRESULT GetExtent(DWORD aspect, SIZE* size) = 0;
    virtual HRESULT Advise(IUnknown* adviseSink, DWORD* connection) = 0;
    virtual HRESULT Unadvise(DWORD connection) = 0;
    virtual HRESULT EnumAdvise(IUnknown** enumAdvise) = 0;
    virtual HRESULT GetMiscStatus(DWORD aspect, DWORD* status) = 0;
    virtual HRESULT SetColorScheme(void* logPalette) = 0;

protected:
    ~IOleObject() = default;  // released, never deleted through an interface
};

struct IViewObject : IUnknown {
    // bounds are in hdcDraw's coordinates. keepDrawing may be null; when given, a FALSE return
    // asks the object to stop drawing early.
    virtual HRESULT Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* targetDevice,
                         uint32_t hdcTargetDevice, uint32_t hdcDraw, const RECTL* bounds,
                         const RECTL* metafileBounds, BOOL (*keepDrawing)(ULONG_PTR),
                         ULONG_PTR keepDrawingArgument) = 0;
    virtual HRESULT GetColorSet(DWORD aspect, LONG index, void* aspectInfo,
                                DVTARGETDEVICE* targetDevice, uint32_t hdcTargetDevice,
                                void** colorSet) = 0;
    virtual HRESULT Freeze(DWORD aspect, LONG index, void* aspectInfo, DWORD* freeze) = 0;
    virtual HRESULT Unfreeze(DWORD freeze) = 0;
    virtual HRESULT SetAdvise(DWORD aspects, DWORD advf, IUnknown* adviseSink) = 0;
    virtual HRESULT GetAdvise(DWORD* aspects, DWORD* advf, IUnknown** adviseSink) = 0;

protected:
    ~IViewObject() = default;  // released, never deleted through an interface
};

inline constexpr IID IID_IOleObject = {0x00000112, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IViewObject = {0x0000010D, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// ---- type information ----
using HREFTYPE = DWORD;
// Same value as DISPID_UNKNOWN. Passed to GetDocumentation, it asks about the type itself rather
// than one of its members.
constexpr MEMBERID MEMBERID_NIL = -1;
constexpr VARTYPE VT_PTR = 26;
constexpr VARTYPE VT_USERDEFINED = 29;

enum TYPEKIND : int32_t {
    TKIND_ENUM = 0,
    TKIND_RECORD,
    TKIND_MODULE,
    TKIND_INTERFACE,
    TKIND_DISPATCH,
    TKIND_COCLASS,
    TKIND_ALIAS,
    TKIND_UNION,
};
enum FUNCKIND : int32_t {
    FUNC_VIRTUAL,
    FUNC_PUREVIRTUAL,
    FUNC_NONVIRTUAL,
    FUNC_STATIC,
    FUNC_DISPATCH
};
enum INVOKEKIND : int32_t {
    INVOKE_FUNC = 1,
    INVOKE_PROPERTYGET = 2,
    INVOKE_PROPERTYPUT = 4,
    INVOKE_PROPERTYPUTREF = 8,
};
enum CALLCONV : int32_t { CC_STDCALL = 4 };
enum VARKIND : int32_t { VAR_PERINSTANCE, VAR_STATIC, VAR_CONST, VAR_DISPATCH };
constexpr USHORT PARAMFLAG_FIN = 1;
constexpr USHORT PARAMFLAG_FOUT = 2;
// Bits tested in TYPEATTR.wTypeFlags. A type that is both creatable and a control has
// FCANCREATE|FCONTROL, which is 0x22.
constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
constexpr WORD TYPEFLAG_FHIDDEN = 0x10;
constexpr WORD TYPEFLAG_FCONTROL = 0x20;
constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;
// An implemented type flagged FDEFAULT|FSOURCE (3) is a coclass's default event interface.
// GetImplTypeFlags reports these flags by index.
constexpr int32_t IMPLTYPEFLAG_FDEFAULT = 1;
constexpr int32_t IMPLTYPEFLAG_FSOURCE = 2;

// vt chooses the union member: VT_PTR points lptdesc at the pointee's description, and
// VT_USERDEFINED puts in hreftype a handle for GetRefTypeInfo. The 8-byte union, 2-byte vt and
// padding make 16 bytes.
struct TYPEDESC {
    union {
        TYPEDESC* lptdesc;
        void* lpadesc;
        HREFTYPE hreftype;
    };
    VARTYPE vt;
};
struct IDLDESC {
    uintptr_t dwReserved;
    USHORT wIDLFlags;
};
struct PARAMDESC {
    void* pparamdescex;
    USHORT wParamFlags;
};
// idldesc applies to a function's return or a variable, and paramdesc to a parameter. Each is a
// pointer-sized field plus a USHORT padded to 16, so the total is the asserted 32.
struct ELEMDESC {
    TYPEDESC tdesc;
    union {
        IDLDESC idldesc;
        PARAMDESC paramdesc;
    };
};
// Returned by GetTypeAttr. cFuncs, cVars and cImplTypes bound the indexes accepted by GetFuncDesc,
// GetVarDesc and the impl-type methods, counting from 0.
struct TYPEATTR {
    GUID guid;
    LCID lcid;
    DWORD dwReserved;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    LPOLESTR lpstrSchema;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD cbSizeVft;
    WORD cbAlignment;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    TYPEDESC tdescAlias;
    IDLDESC idldescType;
};
struct FUNCDESC {
    MEMBERID memid;
    SCODE* lprgscode;
    ELEMDESC* lprgelemdescParam;
    FUNCKIND funckind;
    INVOKEKIND invkind;
    CALLCONV callconv;
    SHORT cParams;
    SHORT cParamsOpt;
    SHORT oVft;
    SHORT cScodes;
    ELEMDESC elemdescFunc;
    WORD wFuncFlags;
};
// oInst applies to per-instance variables, and lpvarValue to VAR_CONST, where it holds the
// constant's value.
struct VARDESC {
    MEMBERID memid;
    LPOLESTR lpstrSchema;
    union {
        ULONG oInst;
        VARIANT* lpvarValue;
    };
    ELEMDESC elemdescVar;
    WORD wVarFlags;
    VARKIND varkind;
};
static_assert(sizeof(TYPEDESC) == 16 && sizeof(ELEMDESC) == 32);
// cFuncs lands at 48: the 16-byte guid, four 4-byte fields (32), the 8-byte schema pointer (40),
// then cbSizeInstance and typekind (48).
static_assert(sizeof(TYPEATTR) == 96 && offsetof(TYPEATTR, cFuncs) == 48);
// After memid and its padding (8), two pointers (24), three enums (36) and four SHORTs (44),
// elemdescFunc aligns to 48. Adding its 32 bytes, wFuncFlags and padding reaches 88.
static_assert(sizeof(FUNCDESC) == 88 && offsetof(FUNCDESC, elemdescFunc) == 48);
static_assert(sizeof(VARDESC) == 64 && offsetof(VARDESC, varkind) == 60);

struct ITypeLib;
struct ITypeComp;
// The attribute and description structures handed out by GetTypeAttr, GetFuncDesc and GetVarDesc
// belong to the type information. The caller gives each one back through the matching Release
// method, once it is done with it.
struct ITypeInfo : IUnknown {
    virtual HRESULT GetTypeAttr(TYPEATTR** attr) = 0;
    virtual HRESULT GetTypeComp(ITypeComp** comp) = 0;
    virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) = 0;
    virtual HRESULT GetVarDesc(UINT index, VARDESC** desc) = 0;
    // names[0] receives the member's name and the following slots its parameter names, up to
    // maxNames. count reports how many were filled, and each one is an automation string the
    // caller frees.
    virtual HRESULT GetNames(MEMBERID id, BSTR* names, UINT maxNames, UINT* count) = 0;
    // Combined with GetRefTypeInfo, this turns the index of an implemented interface into that
    // interface's own type information.
    virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) = 0;
    virtual HRESULT GetImplTypeFlags(UINT index, int32_t* flags) = 0;
    virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
    virtual HRESULT Invoke(void* instance, MEMBERID id, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) = 0;
    virtual HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* helpContext,
                                     BSTR* helpFile) = 0;
    virtual HRESULT GetDllEntry(MEMBERID id, INVOKEKIND kind, BSTR* dll, BSTR* name,
                                WORD* ordinal) = 0;
    virtual HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) = 0;
    virtual HRESULT AddressOfMember(MEMBERID id, INVOKEKIND kind, void** address) = 0;
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    virtual HRESULT GetMops(MEMBERID id, BSTR* mops) = 0;
    virtual HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
    virtual void ReleaseTypeAttr(TYPEATTR* attr) = 0;
    virtual void ReleaseFuncDesc(FUNCDESC* desc) = 0;
    virtual void ReleaseVarDesc(VARDESC* desc) = 0;

protected:
    ~ITypeInfo() = default;  // released, never deleted through an interface
};

// Returns the type information of the object's coclass. From there a client can find, for example,
// the default source interface through the impl-type flags.
struct IProvideClassInfo : IUnknown {
    virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;

protected:
    ~IProvideClassInfo() = default;  // released, never deleted through an interface
};

inline constexpr IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IProvideClassInfo = {
    0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
