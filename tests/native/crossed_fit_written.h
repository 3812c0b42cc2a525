// crossed_fit_written.h - the fit's sweep steps as written, the reference
// the fit's own sweep is tested against.
#ifndef PEMRIX_CROSSED_FIT_WRITTEN_H
#define PEMRIX_CROSSED_FIT_WRITTEN_H

#include "crossed_fit_impl.h"

namespace pemrix {
namespace crossed_fit {
namespace written {

// One sweep is update_beta, update_group_effects, update_position_effects,
// then the fit's own update_group_cov and update_position_cov, then
// update_sigma2.
void update_beta(FitState &state, const Layout &layout);
void update_group_effects(FitState &state, const Layout &layout);
void update_position_effects(FitState &state, const Layout &layout);
void update_sigma2(FitState &state, const Layout &layout);

}  // namespace written
}  // namespace crossed_fit
}  // namespace pemrix

#endif
