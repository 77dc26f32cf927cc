// The models of one macro-particle's far field, and their registry.
//
// A field model is one type (field/SincField.h, field/PlanarField.h): its
// name, whether the host engine computes it (its per-axis tables, and for
// the planar model the factor per particle and point), the
// parameters it takes from the inputs, the tables a computation makes for its
// particles and points, and the field functor the kernels call with the
// arguments of farFieldArguments (field/FarField.h, where the arithmetic is).
// FieldModels below lists them: the kernels, the per-pair steps and the modes
// are instantiated for every model of the list, and a model's name is what
// the front ends parse (--field, field=) and what the log says.
#ifndef KORVU_FIELD_FIELD_MODEL_H
#define KORVU_FIELD_FIELD_MODEL_H

#include <cstddef>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/Error.h"
#include "field/PlanarField.h"
#include "field/SincField.h"
#include "model/Inputs.h"
#include "model/Parameters.h"

namespace korvu {

// A model with its parameters: what a field block carries.
template <typename Field>
struct FieldModelOf {
    using Type = Field;
    typename Field::Parameters parameters{};
};

template <typename... Fields>
struct FieldModelList {
    using Model = std::variant<FieldModelOf<Fields>...>;
    using Functor = std::variant<Fields...>;
};

// The registry of field models; the first is the default.
using FieldModels = FieldModelList<SincField, PlanarField>;

// One of the models with its parameters, and one of the field functors.
using FieldModel = FieldModels::Model;
using FieldFunctor = FieldModels::Functor;

// The model `Field` with `parameters`.
template <typename Field>
FieldModel fieldModel(const typename Field::Parameters& parameters = {}) {
    return FieldModelOf<Field>{parameters};
}

namespace detail {

template <std::size_t I = 0>
void collectFieldModelNames(std::vector<std::string>& names) {
    if constexpr (I < std::variant_size_v<FieldModel>) {
        names.emplace_back(std::variant_alternative_t<I, FieldModel>::Type::name);
        collectFieldModelNames<I + 1>(names);
    }
}

template <std::size_t I = 0>
void collectSeparableNames(std::vector<std::string>& names) {
    if constexpr (I < std::variant_size_v<FieldModel>) {
        using Field = typename std::variant_alternative_t<I, FieldModel>::Type;
        if (Field::separable) names.emplace_back(Field::name);
        collectSeparableNames<I + 1>(names);
    }
}

template <std::size_t I = 0>
bool fieldModelNamed(const std::string& name, const Inputs& inputs, const DerivedParameters& derived,
                     FieldModel& model) {
    if constexpr (I < std::variant_size_v<FieldModel>) {
        using Of = std::variant_alternative_t<I, FieldModel>;
        if (name == Of::Type::name) {
            model = Of{Of::Type::parametersFrom(inputs, derived)};
            return true;
        }
        return fieldModelNamed<I + 1>(name, inputs, derived, model);
    }
    return false;
}

}  // namespace detail

// "sinc", "planar", in the order of the registry.
inline std::vector<std::string> fieldModelNames() {
    std::vector<std::string> names;
    detail::collectFieldModelNames(names);
    return names;
}

// The names as a choice for a message: "sinc or planar".
inline std::string fieldModelChoices() {
    const std::vector<std::string> names = fieldModelNames();
    std::string text;
    for (std::size_t k = 0; k < names.size(); ++k)
        text += (k == 0 ? "" : k + 1 == names.size() ? " or " : ", ") + names[k];
    return text;
}

inline bool isFieldModelName(const std::string& name) {
    for (const std::string& n : fieldModelNames())
        if (n == name) return true;
    return false;
}

// The model of that name with its parameters from the inputs;
// Error("Invalid field model <name> (sinc or planar)") for a name not in the registry.
inline FieldModel fieldModelNamed(const std::string& name, const Inputs& inputs, const DerivedParameters& derived) {
    FieldModel model;
    if (!detail::fieldModelNamed(name, inputs, derived, model))
        throw Error("Invalid field model " + name + " (" + fieldModelChoices() + ")");
    return model;
}

inline const char* fieldModelName(const FieldModel& model) {
    return std::visit([](const auto& m) { return std::decay_t<decltype(m)>::Type::name; }, model);
}

// The registry's first model (the one a run without a choice uses).
inline bool isDefaultFieldModel(const FieldModel& model) { return model.index() == 0; }

// True for a model the host engine computes (both of the registry).
inline bool isSeparable(const FieldModel& model) {
    return std::visit([](const auto& m) { return std::decay_t<decltype(m)>::Type::separable; }, model);
}

// Error("The host engine computes the sinc field model only; the planar field
// model runs on the per-pair steps (Backend::PerPair or Automatic)") for a
// model the host engine does not compute (none of the registry today).
inline void requireSeparable(const FieldModel& model) {
    if (isSeparable(model)) return;
    std::vector<std::string> separable;
    detail::collectSeparableNames(separable);
    std::string names;
    for (std::size_t k = 0; k < separable.size(); ++k)
        names += (k == 0 ? "" : k + 1 == separable.size() ? " and " : ", ") + separable[k];
    throw Error("The host engine computes the " + names + " field model" + (separable.size() == 1 ? "" : "s") +
                " only; the " + fieldModelName(model) +
                " field model runs on the per-pair steps (Backend::PerPair or Automatic)");
}

}  // namespace korvu

#endif
