// Stand-in of the closed INS/RTK fusion library, behind the operations of
// module/insrtk/DR_IF.h. It does no filtering; it is deterministic and simple
// so that the feed, the output messages and the controller can be run and
// tested on a PC. All its state is under one lock: configuration calls come
// from command threads, SINSMain from the fusion thread.
//
// Inputs as it reads them:
// - IMU samples (kind 'B' or 'T'): acc in g (specific force: a resting axis
//   pointing up reads +1), gyro in deg/s, dt in s, in the axes the
//   configuration names; "BLD" (back, left, down) and "BRU" (back, right, up)
//   are turned into "FRD" (forward, right, down), anything else is taken as FRD.
// - GNSS epochs (kind 'M'): pos latitude and longitude in degrees and height
//   in m, vel north, east, up in m/s, pos_std in m (0 and 2 horizontal); an
//   epoch with a fix is one whose dopvtrtk is FUSION_STUB_FIX_RTK.
//
// What it returns, the whole NAVI_STATE_OUT at every call:
// - attitude: accelerometer low-passed (FUSION_STUB_ACC_LP per sample, the
//   first sample taken as is); pitch = atan2(fx, sqrt(fy^2 + fz^2)),
//   roll = atan2(-fy, -fz); heading = integral from 0 (north) of the Euler
//   heading rate (wy sin(roll) + wz cos(roll)) / cos(pitch) times dt, in
//   [0, 360): the plain z rate would turn the heading of a pole that leans
//   while it swings although it keeps facing north.
// - the pole is the body's down axis: IncAngle is its angle to the vertical,
//   TiltDirection the azimuth (degrees from north) the antenna leans to, and
//   Ant2MeasCorrect (east, north, up) the vector from the antenna down the pole
//   to its tip, of length rod (last CenteringRodConfigure) + the antenna height
//   of the configured part number (FusionStubAntennaHeight); MeasPointPos is
//   the epoch position moved by it.
// - alignment, SINSState: 0 until the IMU samples span 1 s, then 1; 2 at the
//   first epoch with a fix; 3 at the first fixed epoch whose horizontal speed
//   is at least FUSION_STUB_MOVING m/s; in 3 fixed moving epochs add their
//   interval (at most 1 s) to the stage time, DynamicAlignmentState is 0
//   (below 1 s), 1 shake (below 2.5 s), 2 rotation (below 5 s), and at 5 s it
//   is 3 and SINSState 5. With fast init on (INSRTKInitFast, or
//   INSRTKInitFast_Laser in laser mode), from stage 1 the fixed epochs add
//   their interval and at 1 s SINSState is 5. InsRtkProgress: 200 x the IMU
//   span in stage 0, 200 in 1, 300 in 2, 300 + 700 x time / 5 s in 3 (fast
//   path: 200 + 800 x time / 1 s), 1000 in 5.
// - Quality: the horizontal standard deviation of the last epoch in cm,
//   rounded, between 1 and 98; 99 before any epoch and while the epoch has no
//   solution (dopvtrtk 0). LaserQuality is that deviation in m.
// - bvalid: 1 in stage 5 while the last epoch has a fix. pos, vel: the last
//   epoch's. PosMode: the laser model (0 rod, 1 laser).
// - GetPole_XYforSave: valid 1 with (0, 0) in stage 5, else valid 0.
// - bIMUBiasValid once 100 epochs came; the smoothed biases are the
//   configured InitINSRTKBias rows.
// - InsRtkErrorState: bit 4 while the fake flag is given, else 0.
// - laser mis-angle estimation: switched on, it ends after 100 IMU samples
//   with the angles in use (status 1).
// - InsRtk_Reset (and INSRTKConfigure) restart the alignment and the
//   attitude; ResetSINSLogic is 1 from a restart to the next SINSMain.
// - With INSRTK_DebugOut >= 1 the first SINSMain after INSRTKConfigure prints
//   the configuration once through InsRTK_printf.
#ifndef MODULE_INSRTK_FUSION_STUB_FUSION_STUB_H
#define MODULE_INSRTK_FUSION_STUB_FUSION_STUB_H

#include "module/insrtk/DR_IF.h"

#define FUSION_STUB_FIX_RTK 4
#define FUSION_STUB_ACC_LP 0.1
#define FUSION_STUB_MOVING 0.01

// Antenna phase-centre height above the rod's top of a part number, m.
double FusionStubAntennaHeight(PARTNUMBER part);
// Back to the state before any call: no configuration, rod 0, switches off.
void FusionStubReset(void);

#endif
