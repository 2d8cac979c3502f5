#pragma once

#include <QByteArray>

class Gateway;

// The gateway's metrics for GET /metrics, in the Prometheus text format:
// the link, the clients and commands of every door, each output and input,
// and the event log. Every family walks its table (the link's states, the
// doors, the running outputs and inputs), so a new door, output type or
// input type shows up here without a change.
namespace GatewayMetrics {

QByteArray exposition(Gateway &gateway);

} // namespace GatewayMetrics
