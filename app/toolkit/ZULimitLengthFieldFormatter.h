#pragma once

#include <QRegularExpression>
#include <QValidator>
#include <cstdint>
#include <optional>

namespace quenda::app {

// Refuses edits that make the text longer than the maximum (in UTF-16 units) or, with a
// pattern, that leave text not matching it. It never rewrites the text.
class ZULimitLengthFieldFormatter : public QValidator {
  public:
    ZULimitLengthFieldFormatter() = default;
    static ZULimitLengthFieldFormatter* formatterWithMaxLength(int32_t maxLength);
    // Digits only ("[0-9]*"), which accepts the empty text.
    static ZULimitLengthFieldFormatter* formatterNumberWithMaxLength(int32_t maxLength);

    int32_t maxLength = 2147483647;
    std::optional<QRegularExpression> regexPredicate;

    bool isPartialStringValid(const QString& proposed) const;
    State validate(QString& input, int& pos) const override;
};

}  // namespace quenda::app
