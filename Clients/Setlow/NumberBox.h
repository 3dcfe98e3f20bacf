// A number box of the wizard: whole numbers within [Min, Max], and the one
// value from outside that range that it was given to show (what the
// configuration file holds). Such a value is shown and kept as it is until
// the user changes the box, so that a working value is never changed
// without the user's doing; what the user types or steps to stays within
// the range.
#pragma once

#include <QSpinBox>

#include <optional>

namespace setlow {

class TNumberBox : public QSpinBox {
  Q_OBJECT

 public:
  TNumberBox(int Min, int Max, QWidget* Parent = nullptr);

  // Shows Value; one outside the range is kept until the user changes it.
  void SetNumber(int Value);
  int Min() const { return FMin; }
  int Max() const { return FMax; }

  QValidator::State validate(QString& Input, int& Pos) const override;
  void stepBy(int Steps) override;

 private:
  bool Allowed(int Value) const;

  int FMin;
  int FMax;
  std::optional<int> FKept;
};

}  // namespace setlow
