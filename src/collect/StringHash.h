#pragma once

#include <QString>

#include <array>
#include <utility>
#include <vector>

// A string hash table of 256 buckets. Adding a key again keeps both entries; a lookup
// finds the one added first. Keys compare exactly (case-sensitive).
template <typename V>
class TStringHash {
 public:
  static constexpr int BucketCount = 256;

  void Add(const QString& key, V value) {
    m_buckets[Bucket(key)].emplace_back(key, std::move(value));
    m_order.push_back(key);
    ++m_count;
  }

  // The first entry under key, or nullptr.
  const V* Find(const QString& key) const {
    for (const auto& e : m_buckets[Bucket(key)])
      if (e.first == key) return &e.second;
    return nullptr;
  }
  V* Find(const QString& key) { return const_cast<V*>(static_cast<const TStringHash*>(this)->Find(key)); }
  bool Contains(const QString& key) const { return Find(key) != nullptr; }

  void Clear() {
    for (auto& b : m_buckets) b.clear();
    m_order.clear();
    m_count = 0;
  }
  int Count() const { return m_count; }

  // The keys in the order they were added (a key added twice appears twice).
  const std::vector<QString>& Keys() const { return m_order; }

 private:
  static unsigned Bucket(const QString& key) {
    // FNV-1a over the UTF-16 code units, folded to 256 buckets.
    unsigned h = 2166136261u;
    for (QChar c : key) {
      h ^= c.unicode();
      h *= 16777619u;
    }
    return (h ^ (h >> 8) ^ (h >> 16) ^ (h >> 24)) & (BucketCount - 1);
  }

  std::array<std::vector<std::pair<QString, V>>, BucketCount> m_buckets;
  std::vector<QString> m_order;
  int m_count = 0;
};
