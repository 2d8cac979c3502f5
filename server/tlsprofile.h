#pragma once

class QSslConfiguration;

// The server's TLS offer, the common "intermediate" profile: TLS 1.3, and
// TLS 1.2 with ECDHE key exchange and AEAD ciphers only (AES-GCM,
// ChaCha20-Poly1305); no static-RSA exchange, no CBC, no SHA-1 MACs.
namespace TlsProfile {
void apply(QSslConfiguration *configuration);
}
