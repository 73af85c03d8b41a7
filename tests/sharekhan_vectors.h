// Made by tests/make_sharekhan_vectors.py; do not edit by hand.
#pragma once

namespace kova::test {

struct SharekhanVector {
    const char* name;
    const char* nonce_hex;
    const char* key;
    const char* token;
    const char* expected; // nullptr: the exchange must fail
};

// clang-format off
inline const SharekhanVector sharekhan_vectors[] = {
    {"standard", "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "kova-test-secret-key-of-32-bytes", "BUzNXC/fOSKasBfiW6+3ACFHnQUIaB87gNqOe5K9/Y8PD9dmYh1ZBSIdWfFFtu68+85//N4=", "bjCkVCjYdUDv0RfiW6+3ACFHnQUIaB87gNqOe5K9sYYGB99hZcxzyzWfiyqdv2N/dgQYMXc="},
    {"blanks for plus", "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "kova-test-secret-key-of-32-bytes", "BUzNXC/fOSKasBfiW6 3ACFHnQUIaB87gNqOe5K9/Y8PD9dmYh1ZBSIdWfFFtu68 85//N4=", "bjCkVCjYdUDv0RfiW6+3ACFHnQUIaB87gNqOe5K9sYYGB99hZcxzyzWfiyqdv2N/dgQYMXc="},
    {"escaped plus and equals", "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "kova-test-secret-key-of-32-bytes", "BUzNXC/fOSKasBfiW6%2B3ACFHnQUIaB87gNqOe5K9/Y8PD9dmYh1ZBSIdWfFFtu68%2B85//N4%3D", "bjCkVCjYdUDv0RfiW6+3ACFHnQUIaB87gNqOe5K9sYYGB99hZcxzyzWfiyqdv2N/dgQYMXc="},
    {"without padding", "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "kova-test-secret-key-of-32-bytes", "BUzNXC/fOSKasBfiW6+3ACFHnQUIaB87gNqOe5K9/Y8PD9dmYh1ZBSIdWfFFtu68+85//N4", "bjCkVCjYdUDv0RfiW6+3ACFHnQUIaB87gNqOe5K9sYYGB99hZcxzyzWfiyqdv2N/dgQYMXc="},
    {"url-safe alphabet", "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "kova-test-secret-key-of-32-bytes", "BUzNXC_fOSKasBfiW6-3ACFHnQUIaB87gNqOe5K9_Y8PD9dmYh1ZBSIdWfFFtu68-85__N4", "bjCkVCjYdUDv0RfiW6+3ACFHnQUIaB87gNqOe5K9sYYGB99hZcxzyzWfiyqdv2N/dgQYMXc="},
    {"blanks around", "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "kova-test-secret-key-of-32-bytes", "  BUzNXC/fOSKasBfiW6+3ACFHnQUIaB87gNqOe5K9/Y8PD9dmYh1ZBSIdWfFFtu68+85//N4=\t", "bjCkVCjYdUDv0RfiW6+3ACFHnQUIaB87gNqOe5K9sYYGB99hZcxzyzWfiyqdv2N/dgQYMXc="},
    {"aes-128 key", "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "kova-test-key-16", "qYq7BL0kloV3yaX2nBlhqp4z5IoVy3+h", "z4y8SfVBloIhMeTWdX7Ez/4iUA/pMdqJ"},
    {"aes-192 key", "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "kova-test-key-of-24bytes", "XTUzh5M0PbH9GOwy2WGEkbYmZGbz95QS", "OzA2ydtRPrcxRcrjnj52yqtzl8PmZifG"},
    {"zero nonce", "00000000000000000000000000000000", "kova-test-secret-key-of-32-bytes", "DgBm5hrX9yu1ckCOvXUbZn8yYmlNUR4=", "aAcr4VG09E+52z2Vq5cZ6gycMfMbbpI="},
    {"three parts", "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "kova-test-secret-key-of-32-bytes", "FkjdEF2tS27pw2QmTgSk2t7gtQLhE4FZOXXG", "FUveEF6uSDYqARIYERykYyAGmInM/cg="},
    {"wrong key", "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "another-secret-key-of-32-bytes!!", "BUzNXC/fOSKasBfiW6+3ACFHnQUIaB87gNqOe5K9/Y8PD9dmYh1ZBSIdWfFFtu68+85//N4=", nullptr},
    {"15-byte key", "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "kova-test-secre", "BUzNXC/fOSKasBfiW6+3ACFHnQUIaB87gNqOe5K9/Y8PD9dmYh1ZBSIdWfFFtu68+85//N4=", nullptr},
    {"no bar", "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "kova-test-secret-key-of-32-bytes", "BUzNI1GjUFIBFQmZY2mwUcPnM18gq8I=", nullptr},
    {"not utf-8", "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "kova-test-secret-key-of-32-bytes", "qPfgWC07qBlYRdFxfpM04KDPB55A", nullptr},
};
// clang-format on

} // namespace kova::test
