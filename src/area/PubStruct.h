#pragma once

#include <QHash>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

// One city: its name and, once a screen or a site table knows it, its address on a site.
// Also the entry type of the sites' city tables (the engine's TCityHash), so it stays a
// plain copyable record.
struct TCityInfo {
  QString City;
  QString Url;
};

// A list of owned objects under text keys: keeps the order of insertion, looks keys up
// ignoring letter case, and frees its objects with itself. The objects never move, so a
// pointer taken from the list stays valid until the entry is removed.
template <typename T>
class TOwnedList {
 public:
  TOwnedList() = default;
  TOwnedList(const TOwnedList&) = delete;
  TOwnedList& operator=(const TOwnedList&) = delete;

  int Count() const { return static_cast<int>(m_items.size()); }
  bool IsEmpty() const { return m_items.empty(); }
  const QString& Key(int i) const { return m_items[static_cast<std::size_t>(i)].first; }
  T* Object(int i) const { return m_items[static_cast<std::size_t>(i)].second.get(); }

  // Position of the first entry whose key equals key, letter case ignored; -1 if none.
  // Looked up in an index of the case-folded keys, so filling a list stays linear.
  int IndexOf(const QString& key) const {
    const auto it = m_first.constFind(key.toCaseFolded());
    return it == m_first.constEnd() ? -1 : it.value();
  }
  T* Find(const QString& key) const {
    const int i = IndexOf(key);
    return i < 0 ? nullptr : Object(i);
  }

  T* Add(const QString& key, std::unique_ptr<T> obj) {
    T* p = obj.get();
    const QString folded = key.toCaseFolded();
    if (!m_first.contains(folded)) m_first.insert(folded, static_cast<int>(m_items.size()));  // the first wins
    m_items.emplace_back(key, std::move(obj));
    return p;
  }

  // Removes the last entry and frees its object.
  void RemoveLast() {
    const int last = static_cast<int>(m_items.size()) - 1;
    const QString folded = m_items.back().first.toCaseFolded();
    if (m_first.value(folded, -1) == last) m_first.remove(folded);
    m_items.pop_back();
  }
  // Frees the entries from the last to the first.
  void Clear() {
    while (!m_items.empty()) m_items.pop_back();
    m_first.clear();
  }

 private:
  std::vector<std::pair<QString, std::unique_ptr<T>>> m_items;
  QHash<QString, int> m_first;  // case-folded key -> position of its first entry
};

// One province of the catalogue with its cities, keyed by city name.
class TProInfo {
 public:
  TProInfo() = default;
  virtual ~TProInfo() = default;
  TProInfo(const TProInfo&) = delete;
  TProInfo& operator=(const TProInfo&) = delete;

  QString Porname;  // display name
  QString ProID;    // id from the province file
  TOwnedList<TCityInfo> SLCity;
};

// The province and city catalogue: provinces keyed by their id, in the order added.
// Filled once by the area loader before anything reads it; afterwards only the cities'
// Url fields change, on the window thread.
class TProCity {
 public:
  TProCity() = default;
  virtual ~TProCity();
  TProCity(const TProCity&) = delete;
  TProCity& operator=(const TProCity&) = delete;

  TOwnedList<TProInfo> SLPro;

  // Appends a province unless a text is empty or the id is already there (case ignored).
  void AddPro(const QString& proname, const QString& proid);
  // Appends a city to the province proid (case ignored). A name ending in its first "市"
  // loses that character, so 北京市 is kept as 北京, the name the sites show.
  void AddCity(const QString& cityname, const QString& proid);
  // Frees every province and its cities.
  void Clear();

  // The province with the id proid (case ignored), or nullptr.
  TProInfo* FindPro(const QString& proid) const { return SLPro.Find(proid); }
  // The name AddCity stores for cityname.
  static QString CatalogueCityName(const QString& cityname);
};
