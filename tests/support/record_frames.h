// The record messages as a controller decodes them: frames cut from the
// reply pieces with their header and CRC-32 checked by a decoder of the
// tests' own, and the file list (1312) taken apart field by field.
#ifndef TESTS_SUPPORT_RECORD_FRAMES_H
#define TESTS_SUPPORT_RECORD_FRAMES_H

#include <stdint.h>

#include <string>
#include <vector>

struct RecFrame {
    int id;
    std::string payload;
    bool header_ok; // AA 44 12, length 28, msg_len, every other byte 0
    bool crc_ok;
};

// Every frame in the concatenated pieces; bytes that start no frame end
// the walk and are returned in *rest.
std::vector<RecFrame> RecFramesCut(const std::vector<std::string> &pieces, std::string *rest = nullptr);

// The record messages (1311 to 1314) found anywhere in what a controller
// heard, whatever other messages and text lie between them, in order.
std::vector<RecFrame> RecFramesIn(const std::string &heard);

struct RecListFile {
    std::string name;
    uint32_t size;
    int64_t time_ms;
};

struct RecFileList {
    int total, count;
    std::string folder;
    int sta_num;
    std::string station;
    int file_num;
    int64_t sta_time;
    std::vector<RecListFile> files;
    bool whole; // the payload held exactly these fields
};

RecFileList RecFileListDecode(const std::string &payload);

uint32_t RecLeU32(const std::string &s, size_t at);
float RecLeF32(const std::string &s, size_t at);

#endif
