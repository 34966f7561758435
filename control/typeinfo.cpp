/*
 * Builds in-memory ITypeInfo objects from the tables that library() returns, so clients can read
 * the control's interfaces at run time. The first call to infos() creates all of them through
 * TypeInfos. From the member and event tables it makes the dispatch interface and the event
 * interface. It also makes a coclass that lists both, one enum type per enumeration, and one alias
 * of long per name in kAliases. Each TypeInfo keeps its TYPEATTR, FUNCDESCs and VARDESCs in its
 * own members and hands out pointers to them, so the Release methods free nothing. Types refer to
 * each other by HREFTYPE numbers, which describe() and setImplTypes write and GetRefTypeInfo
 * decodes.
 */
#include "typeinfo.h"

#include <memory>
#include <string>
#include <vector>

#include "dispatch.h"
#include "typelib.h"
#include "vx/comptr.h"

namespace vx::typelib {
namespace {

// HREFTYPE numbering used by describe(), setImplTypes and GetRefTypeInfo. The two interfaces have
// fixed numbers, enumeration i is 100+i and alias i is 200+i. With the 12 enumerations of the
// table, the handles are 100…111 and 200…201. The two ranges stay apart only while there are fewer
// than 100 enumerations.
constexpr HREFTYPE kDispatchRef = 0;
constexpr HREFTYPE kEventsRef = 1;
constexpr HREFTYPE kEnumRefBase = 100;
constexpr HREFTYPE kAliasRefBase = 200;
// The standard OLE typedefs used in signatures, described as aliases of long.
constexpr const char* kAliases[] = {"OLE_COLOR", "OLE_HANDLE"};
// The member id of enumeration constant i is this base plus i. GetNames and GetDocumentation
// subtract the base to index the values, so id 0x40000002 names the third constant.
constexpr MEMBERID kEnumValueBase = 0x40000000;

// Allocates a new BSTR holding the UTF-16 form of s. The BSTRs that GetNames and GetDocumentation
// hand out this way belong to the caller.
BSTR textOf(const std::string& s) {
    std::u16string w = toUtf16(s);
    return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

// One class serves every kind of type: which of addMembers, addEnumeration, setAlias and
// setImplTypes the builder calls decides what it holds. The pointers it hands out point into its
// own vectors, so those vectors are filled once, while TypeInfos is built.
class TypeInfo final : public ITypeInfo {
public:
    TypeInfo(TYPEKIND kind, const GUID& guid, std::string name, std::string doc, WORD flags)
        : m_name(std::move(name)), m_doc(std::move(doc)) {
        m_attr = TYPEATTR{};
        m_attr.guid = guid;
        m_attr.lcid = 0x0409;
        m_attr.memidConstructor = MEMBERID_NIL;
        m_attr.memidDestructor = MEMBERID_NIL;
        m_attr.typekind = kind;
        m_attr.cbAlignment = 8;
        m_attr.wTypeFlags = flags;
        m_attr.wMajorVerNum = 1;
        // A dispatch interface's vtable holds the seven IDispatch methods (three from IUnknown,
        // four of its own). Other kinds report no vtable.
        m_attr.cbSizeVft = kind == TKIND_DISPATCH ? 7 * sizeof(void*) : 0;
    }

    // A dispatch interface: one function per method or property get, and one
    // more for the put of each writable property.
    void addMembers(std::span<const Member> members) {
        // Only a view is kept, so the members must outlive this object, as the static vectors
        // behind library() do. Member lookup and GetIDsOfNames read this view.
        m_members = members;
        for (const auto& m : members) {
            // A writable member yields two FUNCDESCs with the same memid, get then put, so cFuncs
            // can exceed the number of members.
            INVOKEKIND get = m.isProperty() ? INVOKE_PROPERTYGET : INVOKE_FUNC;
            addFunction(m, get);
            if (m.isWritable()) addFunction(m, INVOKE_PROPERTYPUT);
        }
        m_attr.cFuncs = static_cast<WORD>(m_funcs.size());
    }

    void addEnumeration(const Enumeration& e) {
        m_enum = &e;
        m_values.reserve(e.values.size());
        for (size_t i = 0; i < e.values.size(); ++i) {
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_I4;
            v.lVal = e.values[i].value;
            m_values.push_back(v);
        }
        // Addresses into m_values are taken only here, after the first loop has filled it, so no
        // later push_back can move what lpvarValue points at.
        for (size_t i = 0; i < e.values.size(); ++i) {
            VARDESC d{};
            d.memid = kEnumValueBase + static_cast<MEMBERID>(i);
            d.lpvarValue = &m_values[i];
            d.elemdescVar.tdesc.vt = VT_I4;
            d.varkind = VAR_CONST;
            m_vars.push_back(d);
        }
        m_attr.cVars = static_cast<WORD>(m_vars.size());
    }

    void setAlias(VARTYPE vt) { m_attr.tdescAlias.vt = vt; }

    // Each pair is a type handle and its IMPLTYPEFLAGs, read back by index in GetRefTypeOfImplType
    // and GetImplTypeFlags.
    void setImplTypes(std::vector<std::pair<HREFTYPE, int32_t>> impl) {
        m_impl = std::move(impl);
        m_attr.cImplTypes = static_cast<WORD>(m_impl.size());
    }

    // IUnknown: a static object; references are not counted.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ITypeInfo) {
            *ppv = static_cast<ITypeInfo*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts: the objects live in a function-local static, so Release never deletes
    // anything.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    // Hands out the object's own TYPEATTR, which is why ReleaseTypeAttr has nothing to free.
    // GetFuncDesc and GetVarDesc work the same way.
    HRESULT GetTypeAttr(TYPEATTR** attr) override {
        if (!attr) return E_INVALIDARG;
        *attr = &m_attr;
        return S_OK;
    }
    HRESULT GetTypeComp(ITypeComp** comp) override {
        if (comp) *comp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) override {
        if (!desc) return E_INVALIDARG;
        *desc = nullptr;
        if (index >= m_funcs.size()) return TYPE_E_ELEMENTNOTFOUND;
        *desc = &m_funcs[index].desc;
        return S_OK;
    }
    HRESULT GetVarDesc(UINT index, VARDESC** desc) override {
        if (!desc) return E_INVALIDARG;
        *desc = nullptr;
        if (index >= m_vars.size()) return TYPE_E_ELEMENTNOTFOUND;
        *desc = &m_vars[index];
        return S_OK;
    }
    // Names are the member name followed by its parameter names, or only the name for an
    // enumeration constant, cut off at maxNames. For AVIOpen with maxNames 2 the result is AVIOpen
    // and bsFilename, with *count 2. A put function shares its memid with the get, so it gets the
    // same names.
    HRESULT GetNames(MEMBERID id, BSTR* names, UINT maxNames, UINT* count) override {
        if (!names || !count) return E_INVALIDARG;
        *count = 0;
        std::vector<std::string> all;
        if (const Member* m = member(id)) {
            all.push_back(m->name);
            for (const auto& p : m->params) all.push_back(p.name);
        } else if (m_enum && id >= kEnumValueBase &&
                   static_cast<size_t>(id - kEnumValueBase) < m_enum->values.size()) {
            all.push_back(m_enum->values[id - kEnumValueBase].name);
        } else {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        for (size_t i = 0; i < all.size() && i < maxNames; ++i) {
            names[i] = textOf(all[i]);
            ++*count;
        }
        return S_OK;
    }
    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override {
        if (!ref) return E_INVALIDARG;
        if (index >= m_impl.size()) return TYPE_E_ELEMENTNOTFOUND;
        *ref = m_impl[index].first;
        return S_OK;
    }
    HRESULT GetImplTypeFlags(UINT index, int32_t* flags) override {
        if (!flags) return E_INVALIDARG;
        if (index >= m_impl.size()) return TYPE_E_ELEMENTNOTFOUND;
        *flags = m_impl[index].second;
        return S_OK;
    }
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
        // Name lookup applies only to dispatch interfaces; it is passed on to dispatch::idsOfNames
        // over this object's member table.
        if (m_attr.typekind != TKIND_DISPATCH) return DISP_E_UNKNOWNNAME;
        return dispatch::idsOfNames(m_members, names, count, ids);
    }
    HRESULT Invoke(void* instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) override {
        // The instance is taken to be an IDispatch, and the call goes to its own Invoke with
        // IID_NULL and locale 0. The member table here is not consulted.
        if (!instance || m_attr.typekind != TKIND_DISPATCH) return E_INVALIDARG;
        return static_cast<IDispatch*>(instance)->Invoke(id, IID_NULL, 0, flags, params, result,
                                                         excepInfo, argErr);
    }
    HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* helpContext,
                             BSTR* helpFile) override {
        std::string n, d;
        // MEMBERID_NIL asks about the type itself. Enumeration constants get an empty doc string,
        // and no help context or help file is given.
        if (id == MEMBERID_NIL) {
            n = m_name;
            d = m_doc;
        } else if (const Member* m = member(id)) {
            n = m->name;
            d = m->help;
        } else if (m_enum && id >= kEnumValueBase &&
                   static_cast<size_t>(id - kEnumValueBase) < m_enum->values.size()) {
            n = m_enum->values[id - kEnumValueBase].name;
        } else {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        if (name) *name = textOf(n);
        if (doc) *doc = textOf(d);
        if (helpContext) *helpContext = 0;
        if (helpFile) *helpFile = nullptr;
        return S_OK;
    }
    HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }
    HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override;
    HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void**) override { return E_NOTIMPL; }
    HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetMops(MEMBERID, BSTR* mops) override {
        if (mops) *mops = nullptr;
        return S_OK;
    }
    HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* /*index*/) override {
        if (lib) *lib = nullptr;
        return E_NOTIMPL;
    }
    void ReleaseTypeAttr(TYPEATTR*) override {}
    void ReleaseFuncDesc(FUNCDESC*) override {}
    void ReleaseVarDesc(VARDESC*) override {}

private:
    // Holds the data a FUNCDESC points at. desc.lprgelemdescParam points into params, and
    // by-reference TYPEDESCs point at heap objects owned by pointees. Function is move-only, so
    // when m_funcs grows, its vectors move with their buffers and those pointers stay valid.
    struct Function {
        FUNCDESC desc{};
        std::vector<ELEMDESC> params;
        std::vector<std::unique_ptr<TYPEDESC>> pointees;
    };

    const Member* member(MEMBERID id) const { return findMember(m_members, id); }

    // The type description of a declared type name.
    TYPEDESC describe(const std::string& type, Function& f) {
        TYPEDESC t{};
        const auto& enums = library().enumerations;
        for (size_t i = 0; i < enums.size(); ++i)
            if (enums[i].name == type) {
                t.vt = VT_USERDEFINED;
                t.hreftype = kEnumRefBase + static_cast<HREFTYPE>(i);
                return t;
            }
        for (size_t i = 0; i < std::size(kAliases); ++i)
            if (type == kAliases[i]) {
                t.vt = VT_USERDEFINED;
                t.hreftype = kAliasRefBase + static_cast<HREFTYPE>(i);
                return t;
            }
        if (type == "void") {
            t.vt = VT_VOID;
            return t;
        }
        VARTYPE vt = automationType(type);
        if (vt & VT_BYREF) {
            f.pointees.push_back(std::make_unique<TYPEDESC>());
            f.pointees.back()->vt = vt & ~VT_BYREF;
            t.vt = VT_PTR;
            t.lptdesc = f.pointees.back().get();
            return t;
        }
        t.vt = vt;
        return t;
    }

    void addFunction(const Member& m, INVOKEKIND kind) {
        m_funcs.emplace_back();
        Function& f = m_funcs.back();
        f.pointees.reserve(m.params.size() + 2);
        // A put takes one in-parameter of the property's type and returns void. The member's
        // params list is not used here.
        if (kind == INVOKE_PROPERTYPUT) {
            ELEMDESC e{};
            e.tdesc = describe(m.resultType, f);
            e.paramdesc.wParamFlags = PARAMFLAG_FIN;
            f.params.push_back(e);
            f.desc.elemdescFunc.tdesc.vt = VT_VOID;
        } else {
            for (const auto& p : m.params) {
                ELEMDESC e{};
                e.tdesc = describe(p.type, f);
                // By-reference parameters, such as the long* ones of GetDeinterlaceProperties, are
                // marked as out-parameters; all others are in-parameters.
                e.paramdesc.wParamFlags = (p.vt & VT_BYREF) ? PARAMFLAG_FOUT : PARAMFLAG_FIN;
                f.params.push_back(e);
            }
            f.desc.elemdescFunc.tdesc = describe(m.resultType, f);
        }
        f.desc.memid = m.id;
        // A function without parameters gets a null array and cParams 0.
        f.desc.lprgelemdescParam = f.params.empty() ? nullptr : f.params.data();
        f.desc.funckind = FUNC_DISPATCH;
        f.desc.invkind = kind;
        f.desc.callconv = CC_STDCALL;
        f.desc.cParams = static_cast<SHORT>(f.params.size());
    }

    TYPEATTR m_attr;
    std::string m_name;
    std::string m_doc;
    std::span<const Member> m_members;
    std::vector<Function> m_funcs;
    // Points at the library's enumeration, which must outlive this object. It stays null on every
    // type that is not an enumeration.
    const Enumeration* m_enum = nullptr;
    // Backing store for each VARDESC's lpvarValue: one VT_I4 per constant, in the same order.
    std::vector<VARIANT> m_values;
    std::vector<VARDESC> m_vars;
    std::vector<std::pair<HREFTYPE, int32_t>> m_impl;
};

// All type objects of the module, made together. The enum and alias vectors keep library order, so
// index i answers handle 100+i or 200+i.
struct TypeInfos {
    TypeInfo dispatch;
    TypeInfo events;
    TypeInfo coclass;
    std::vector<std::unique_ptr<TypeInfo>> enums;
    std::vector<std::unique_ptr<TypeInfo>> aliases;

    TypeInfos()
        : dispatch(TKIND_DISPATCH, library().dispatchIid, "_DVxAVI",
                   "Dispatch interface for VEXA VxAVI Control",
                   TYPEFLAG_FHIDDEN | TYPEFLAG_FDISPATCHABLE),
          events(TKIND_DISPATCH, library().eventsIid, "_DVxAVIEvents",
                 "Event interface for VEXA VxAVI Control", TYPEFLAG_FDISPATCHABLE),
          coclass(TKIND_COCLASS, library().controlClsid, "VxAVI", "VEXA VxAVI Control",
                  TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL) {
        dispatch.addMembers(library().members);
        events.addMembers(library().events);
        // Both interfaces are default, and the event interface is also marked as source, the
        // interface a client sinks rather than calls.
        coclass.setImplTypes({{kDispatchRef, IMPLTYPEFLAG_FDEFAULT},
                              {kEventsRef, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}});
        for (const auto& e : library().enumerations) {
            enums.push_back(std::make_unique<TypeInfo>(TKIND_ENUM, GUID{}, e.name, e.help, 0));
            enums.back()->addEnumeration(e);
        }
        for (const char* name : kAliases) {
            aliases.push_back(std::make_unique<TypeInfo>(TKIND_ALIAS, GUID{}, name, "", 0));
            aliases.back()->setAlias(VT_I4);
        }
    }
};

// Built on the first call, and C++ makes that initialisation thread-safe. Every exported accessor
// and GetRefTypeInfo go through here.
TypeInfos& infos() {
    static TypeInfos all;
    return all;
}

// Decodes the numbering above, whichever TypeInfo is asked. Handle 201 passes the enumeration
// test's lower bound but not its size check (101 is not below 12), so it lands on aliases[1],
// OLE_HANDLE. Handle 150 matches nothing.
HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    auto& all = infos();
    if (ref == kDispatchRef)
        *info = &all.dispatch;
    else if (ref == kEventsRef)
        *info = &all.events;
    else if (ref >= kEnumRefBase && ref - kEnumRefBase < all.enums.size())
        *info = all.enums[ref - kEnumRefBase].get();
    else if (ref >= kAliasRefBase && ref - kAliasRefBase < all.aliases.size())
        *info = all.aliases[ref - kAliasRefBase].get();
    else
        return TYPE_E_ELEMENTNOTFOUND;
    return S_OK;
}

}  // namespace

// The pointers stay valid for the life of the module and need no Release.
ITypeInfo* dispatchTypeInfo() {
    return &infos().dispatch;
}
ITypeInfo* eventsTypeInfo() {
    return &infos().events;
}
ITypeInfo* classTypeInfo() {
    return &infos().coclass;
}

}  // namespace vx::typelib
