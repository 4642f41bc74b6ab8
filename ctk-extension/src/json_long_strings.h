// Reading a reply with the JSON parser without the parser holding its long
// strings. While it reads a string, the parser keeps the string twice (its
// value and the raw text of the token, for its messages), each grown by
// doubling: a string as long as a reply may be costs several times its
// length. Here each long string is checked by the JSON rules for strings
// instead, and the parser is shown the empty string "" in its place; the
// value is made from the text only when someone asks for it.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>

namespace ctk {

// Strings whose content in the text is at least this long are hidden.
constexpr std::size_t kLongJsonStringBytes = 64;

class LongJsonStrings {
 public:
  // The text must outlive this object and the iterators.
  explicit LongJsonStrings(const std::string& text) : text_(text) {}
  LongJsonStrings(const LongJsonStrings&) = delete;
  LongJsonStrings& operator=(const LongJsonStrings&) = delete;

  // The characters of the text as the parser is to read them, once, in
  // order: a long valid string shows as "", and a string that breaks the
  // rules ends the text right after its opening quote, so that the parser
  // fails there, before holding any of it.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    Iterator(LongJsonStrings* strings, std::size_t at) : strings_(strings), at_(at) {}
    char operator*() const { return strings_->text_[at_]; }
    Iterator& operator++() {
      at_ = strings_->after(at_);
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }
    bool operator!=(const Iterator& other) const { return at_ != other.at_; }

   private:
    LongJsonStrings* strings_;
    std::size_t at_;
  };

  Iterator begin() { return Iterator(this, 0); }
  Iterator end() { return Iterator(this, text_.size()); }

  // The value of the string the parser read last, when it was hidden;
  // nothing when the parser was shown that string as it is.
  std::optional<std::string> HiddenValue() const;

 private:
  // Where the parser reads next after the character at `at`.
  std::size_t after(std::size_t at);

  const std::string& text_;
  std::size_t closingQuote_ = std::string::npos;  // of the string being read, shown as it is or hidden
  std::size_t hiddenFrom_ = std::string::npos;    // the content of the last string read, when hidden
  std::size_t hiddenTo_ = std::string::npos;
};

// Whether the text is one JSON text (a value and nothing but white space
// around it), judged as the JSON parser judges it, with long strings hidden.
bool IsJsonText(const std::string& text);

}  // namespace ctk
