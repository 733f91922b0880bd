// Calls into a client of the JACK owner (hub.h), for the services' JACK
// backends.
#pragma once

#include "hub.h"

#include <jack/jack.h>

#include <functional>

namespace tpx::jack {

// Runs `call` with the client's handle while no open of the process can free
// it. Returns false, and does not call, if the client is not Alive or, with
// `wait` false, if an open is under way just then (it may be waiting on a
// stopped server: a caller that must not wait gets no answer instead).
// `call` may wait on the server unless `wait` is false; it opens no client.
bool With(Client& client, const std::function<void(jack_client_t*)>& call, bool wait = true);

} // namespace tpx::jack
