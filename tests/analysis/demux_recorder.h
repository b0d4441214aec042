// Runs the data-port demultiplexer over bytes in memory and records what it
// hands on, in order.
#ifndef TESTS_ANALYSIS_DEMUX_RECORDER_H
#define TESTS_ANALYSIS_DEMUX_RECORDER_H

#include <functional>
#include <memory>
#include <vector>

#include "analysis/gnssdata.h"
#include "analysis/oemanalysis/stream_builders.h"

// Each tap callback from the demultiplexer becomes one owned copy in `out`, so a test can compare
// kinds, bytes and header fields after feeding is over. Feed drives the demultiplexer, which calls
// OnTap synchronously; OfKind then filters the result. Records and parser state both carry over
// from one Feed to the next.
struct Delivered {
    int kind; // DemuxKind
    Bytes bytes;
    uint16_t msg_id;
    uint16_t msg_len;
    uint8_t l_len;
};

struct DemuxRecorder {
    std::unique_ptr<GnssDemux> demux{new GnssDemux};
    std::vector<Delivered> out;
    // Called for each delivery while the frame's consumers' results stand.
    std::function<void(const Delivered &)> each;

    DemuxRecorder()
    {
        GnssDemuxInit(demux.get());
        demux->tap = &DemuxRecorder::OnTap;
        // The demultiplexer keeps this raw address, so a recorder must not be moved once
        // constructed.
        demux->tap_arg = this;
    }

    static void OnTap(void *arg, int kind, const BinaryMsg *frame, const NMEAMsg *line)
    {
        DemuxRecorder *r = (DemuxRecorder *)arg;
        // For a line, msg_len and l_len stay 0.
        Delivered d{kind, {}, 0, 0, 0};
        if (frame != nullptr) {
            d.bytes.assign(frame->msg, frame->msg + frame->header.t_len);
            d.msg_id = frame->header.msg_id;
            d.msg_len = frame->header.msg_len;
            d.l_len = frame->header.l_len;
        } else {
            d.bytes.assign(line->msg, line->msg + line->w_index);
            d.msg_id = line->msg_id;
        }
        r->out.push_back(d);
        // The reference passed on is valid only until the next push_back reallocates `out`.
        if (r->each)
            r->each(r->out.back());
    }

    // In pieces of changing size, as the ring hands them over.
    void Feed(const Bytes &bytes)
    {
        static const size_t sizes[] = {1, 2, 3, 17, 64, 1, 700, 5, 4096};
        size_t at = 0;
        for (int i = 0; at < bytes.size(); i++) {
            size_t n = sizes[i % 9];
            // The last piece is cut to fit: 100 bytes go as 1, 2, 3, 17, 64, 1, 12.
            if (n > bytes.size() - at)
                n = bytes.size() - at;
            GnssDemuxBytes(demux.get(), bytes.data() + at, (uint32_t)n);
            at += n;
        }
    }

    std::vector<Delivered> OfKind(int kind) const
    {
        std::vector<Delivered> v;
        for (const Delivered &d : out) {
            if (d.kind == kind)
                v.push_back(d);
        }
        return v;
    }
};

#endif
