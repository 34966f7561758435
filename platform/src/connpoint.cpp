/*
 * Keeps a list of IDispatch sinks, each under a nonzero cookie, and calls one method on all of
 * them when fire runs. Advise adds a sink and Unadvise or clear drops entries; m_lock guards the
 * list. Sinks are released and invoked only after the lock is dropped. The point has no reference
 * count of its own and forwards AddRef and Release to its container.
 */
#include "vx/connpoint.h"

namespace vx {

ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, const IID& iid)
    : m_container(container), m_iid(iid) {}

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
    return answerQuery(riid, ppv, {{IID_IUnknown, this}, {IID_IConnectionPoint, this}});
}

// The point lives as long as its container: references go to the container.
ULONG ConnectionPoint::AddRef() {
    return m_container->AddRef();
}
ULONG ConnectionPoint::Release() {
    return m_container->Release();
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* piid) {
    if (!piid) return E_POINTER;
    *piid = m_iid;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
    // The container is handed out with a reference added for the caller.
    if (!ppCPC) return E_POINTER;
    *ppCPC = m_container;
    m_container->AddRef();
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    // The cookie is zeroed first so that every failure leaves 0, a value a successful Advise never
    // hands out.
    if (cookie) *cookie = 0;
    if (!sink || !cookie) return E_POINTER;
    ComPtr<IDispatch> disp;
    // The sink is asked for the point's own interface first and for IDispatch second; either way
    // it is held and called as IDispatch.
    if (FAILED(sink->QueryInterface(m_iid, reinterpret_cast<void**>(disp.put()))) &&
        FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(disp.put()))))
        return CONNECT_E_CANNOTCONNECT;
    if (!disp) return CONNECT_E_CANNOTCONNECT;
    std::lock_guard g(m_lock);
    if (m_connections.size() >= kMaxConnections) return CONNECT_E_ADVISELIMIT;
    *cookie = m_nextCookie++;
    // Cookies wrap past 0 back to 1.
    if (m_nextCookie == 0) m_nextCookie = 1;
    m_connections.push_back({*cookie, std::move(disp)});
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
    ComPtr<IDispatch> released;  // released after the lock is dropped
    std::lock_guard g(m_lock);
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->cookie == cookie) {
            released = std::move(it->sink);
            m_connections.erase(it);
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
}

void ConnectionPoint::fire(DISPID id, std::vector<VARIANT> args) {
    // Sinks are copied under the lock and called after it is dropped, so a sink may Advise or
    // Unadvise on this point during its call without blocking on m_lock.
    std::vector<ComPtr<IDispatch>> sinks;
    {
        std::lock_guard g(m_lock);
        for (auto& c : m_connections) sinks.push_back(c.sink);
    }
    // DISPPARAMS lists its arguments last to first.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    for (auto& sink : sinks) {
        // Each sink gets its own copy of the arguments: a sink may not change what the next one
        // sees.
        std::vector<VARIANT> copy(reversed.size());
        for (size_t i = 0; i < reversed.size(); ++i) {
            VariantInit(&copy[i]);
            VariantCopy(&copy[i], &reversed[i]);
        }
        DISPPARAMS dp{copy.data(), nullptr, static_cast<UINT>(copy.size()), 0};
        VARIANT result;
        VariantInit(&result);
        sink->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &dp, &result, nullptr, nullptr);
        VariantClear(&result);
        for (auto& v : copy) VariantClear(&v);
    }
    // fire owns args and clears them once every sink has run.
    for (auto& v : args) VariantClear(&v);
}

size_t ConnectionPoint::sinkCount() const {
    std::lock_guard g(m_lock);
    return m_connections.size();
}

void ConnectionPoint::clear() {
    // dropped is declared before the lock guard, so the swapped-out sinks are released after the
    // lock is dropped.
    std::vector<Connection> dropped;
    std::lock_guard g(m_lock);
    dropped.swap(m_connections);
}

}  // namespace vx
