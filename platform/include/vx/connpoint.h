// A connection point for one outgoing dispatch interface: sinks advise and
// unadvise, and events are fired synchronously to every connected sink.
#pragma once

#include <mutex>
#include <vector>

#include "vx/comptr.h"

namespace vx {

class ConnectionPoint final : public IConnectionPoint {
public:
    // The container is not referenced (it owns this object and outlives it).
    ConnectionPoint(IConnectionPointContainer* container, const IID& iid);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetConnectionInterface(IID* piid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

    // Calls Invoke(id) on every sink with the arguments in natural order.
    // Sinks are taken as a snapshot, so a sink may advise, unadvise or call
    // back into the control while the event is delivered.
    void fire(DISPID id, std::vector<VARIANT> args);
    size_t sinkCount() const;
    // Drops every sink (the owner is going away).
    void clear();

private:
    struct Connection {
        DWORD cookie;
        ComPtr<IDispatch> sink;
    };
    IConnectionPointContainer* m_container;
    IID m_iid;
    mutable std::mutex m_lock;  // guards m_connections and m_nextCookie
    std::vector<Connection> m_connections;
    DWORD m_nextCookie = 1;
    static constexpr size_t kMaxConnections = 1024;
};

}  // namespace vx
