#pragma once
// The object type of jsonteardown::ordered_json (util/JsonTeardown.h):
// members in the order they came, as the JSON library's ordered map keeps
// them, but held as pairs whose key is not const. The library's own map
// holds `std::pair<const Key, T>`, which cannot move: each time the map
// grows it copies every member, then tears the old copies down, and a
// document's teardown allocates (a noexcept destructor ending the process
// under short memory). Here members move when the map grows or a member is
// removed, and nothing is copied or torn down on the way.
//
// Include from .cpp files, beside nlohmann/json.hpp. Thread-compatible.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

namespace jsonteardown {

template <class Key, class T, class IgnoredLess, class IgnoredAllocator>
class CMovingOrderedMap : public std::vector<std::pair<Key, T>> {
public:
    using key_type = Key;
    using mapped_type = T;
    using Container = std::vector<std::pair<Key, T>>;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using size_type = typename Container::size_type;
    using value_type = typename Container::value_type;
    using key_compare = std::equal_to<>;

    CMovingOrderedMap() noexcept = default;
    template <class It>
    CMovingOrderedMap(It first, It last) : Container(first, last) {}
    CMovingOrderedMap(std::initializer_list<value_type> init) : Container(init) {}

    template <class K, class V>
    std::pair<iterator, bool> emplace(K&& key, V&& value) {
        const iterator at = find(key);
        if (at != this->end()) return {at, false};
        Container::emplace_back(std::forward<K>(key), std::forward<V>(value));
        return {std::prev(this->end()), true};
    }

    template <class K>
    T& operator[](K&& key) {
        return emplace(std::forward<K>(key), T{}).first->second;
    }
    template <class K>
    const T& operator[](const K& key) const {
        return at(key);
    }

    template <class K>
    T& at(const K& key) {
        const iterator it = find(key);
        if (it == this->end()) throw std::out_of_range("key not found");
        return it->second;
    }
    template <class K>
    const T& at(const K& key) const {
        const const_iterator it = find(key);
        if (it == this->end()) throw std::out_of_range("key not found");
        return it->second;
    }

    template <class K>
    size_type erase(const K& key) {
        const iterator it = find(key);
        if (it == this->end()) return 0;
        Container::erase(it);  // the members after it move down
        return 1;
    }
    iterator erase(iterator pos) { return Container::erase(pos); }
    iterator erase(iterator first, iterator last) { return Container::erase(first, last); }

    template <class K>
    size_type count(const K& key) const {
        return find(key) == this->end() ? 0 : 1;
    }

    template <class K>
    iterator find(const K& key) {
        for (auto it = this->begin(); it != this->end(); ++it) {
            if (key_compare()(it->first, key)) return it;
        }
        return this->end();
    }
    template <class K>
    const_iterator find(const K& key) const {
        for (auto it = this->begin(); it != this->end(); ++it) {
            if (key_compare()(it->first, key)) return it;
        }
        return this->end();
    }

    std::pair<iterator, bool> insert(value_type&& value) { return emplace(std::move(value.first), std::move(value.second)); }
    std::pair<iterator, bool> insert(const value_type& value) {
        const iterator at = find(value.first);
        if (at != this->end()) return {at, false};
        Container::push_back(value);
        return {std::prev(this->end()), true};
    }
    template <class InputIt>
    void insert(InputIt first, InputIt last) {
        for (auto it = first; it != last; ++it) insert(*it);
    }
};

}  // namespace jsonteardown
