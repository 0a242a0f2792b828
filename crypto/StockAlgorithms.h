#pragma once
// The stock content of every TCryptographicLibrary: fresh instances of the
// library's own algorithms, in registration order. The order is visible (it
// is the order of lookups, views and choice lists), so keep it as listed in
// StockAlgorithms.cpp.

#include <vector>

#include "crypto/CryptoFramework.h"

namespace crypto {

std::vector<IStreamCipherPtr> StockStreamCiphers();
std::vector<IBlockCipherPtr> StockBlockCiphers();
std::vector<IHashDscPtr> StockHashes();
std::vector<IBlockChainingModelPtr> StockChainModes();

}  // namespace crypto
