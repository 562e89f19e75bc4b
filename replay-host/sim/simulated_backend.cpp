/*
 * Hooks the service catalogue into the threaded signal as its packet decoder, moving servant,
 * function, JSON fields and any decoding error into the recorded request.
 */
#include "sim/simulated_backend.h"

#include <utility>

#include "sim/service_catalog.h"

namespace sim {
namespace {

void DecodeWithCatalog(RecordedRequest& request) {
  DecodedRequest decoded = DecodeRequestPacket(request.packet.data(), request.packet.size());
  request.packet_servant = std::move(decoded.servant);
  request.packet_function = std::move(decoded.function);
  request.fields = std::move(decoded.fields);
  // DecodeRequestPacket does not raise, so a broken packet arrives here as text in this field.
  request.decode_error = std::move(decoded.error);
}

fakehost::ThreadedSignal::Options Decoding(fakehost::ThreadedSignal::Options options) {
  options.decode = DecodeWithCatalog;
  return options;
}

}  // namespace

SimulatedBackend::SimulatedBackend(Responder& responder, BackendObserver* observer, Options options)
    : ThreadedSignal(responder, observer, Decoding(std::move(options))) {}

}  // namespace sim
