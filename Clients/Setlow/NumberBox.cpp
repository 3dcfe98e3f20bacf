/*
 * Keeps the user's range in FMin and FMax apart from the spin box's own range, which SetNumber
 * widens for one outside value.
 */
#include "Clients/Setlow/NumberBox.h"

#include <algorithm>

namespace setlow {

TNumberBox::TNumberBox(int Min, int Max, QWidget* Parent) : QSpinBox(Parent), FMin(Min), FMax(Max) {
  setRange(Min, Max);
}

bool TNumberBox::Allowed(int Value) const { return (Value >= FMin && Value <= FMax) || FKept == Value; }

void TNumberBox::SetNumber(int Value) {
  if (Value >= FMin && Value <= FMax) {
    FKept.reset();
    setRange(FMin, FMax);
  } else {
    // The box's own range takes the kept value in; validate and stepBy
    // keep everything else out.
    FKept = Value;
    setRange(std::min(FMin, Value), std::max(FMax, Value));
  }
  setValue(Value);
}

QValidator::State TNumberBox::validate(QString& Input, int& Pos) const {
  const QValidator::State state = QSpinBox::validate(Input, Pos);
  if (state != QValidator::Acceptable || !FKept) return state;
  // With range 1 to 65535 and 70000 kept, 70000 passes but 68000 is Intermediate: it can be typed
  // on, not accepted.
  return Allowed(valueFromText(Input)) ? state : QValidator::Intermediate;
}

void TNumberBox::stepBy(int Steps) {
  // Computed in long long against overflow. One step down from 70000 lands on 65535.
  const long long target = static_cast<long long>(value()) + static_cast<long long>(Steps) * singleStep();
  setValue(static_cast<int>(std::clamp<long long>(target, FMin, FMax)));
  selectAll();
}

}  // namespace setlow
