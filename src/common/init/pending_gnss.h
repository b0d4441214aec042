// Stand-ins until their modules exist (a module that builds one removes it
// here): the TCP links' records and the NTRIP client stop.
#ifndef COMMON_INIT_PENDING_GNSS_H
#define COMMON_INIT_PENDING_GNSS_H

#include <pthread.h>

#include "common/sharedmemory/sharedmemory_types.h"
#include "tools/msg_process/msg_process.h"

// One slot of a link's client table.
typedef struct tag_Client_s {
    int sockfd;
    char active; // 1 = slot in use
} Client;

#define TCP_MAX_CLIENTS 10

// One TCP link; tcp_msg_queue is NULL until the link's manager runs.
typedef struct tag_TcpManagementInfo_s {
    Client clients[TCP_MAX_CLIENTS];
    pthread_mutex_t clients_mutex;
    msg_buffer *tcp_msg_queue;
    EthTCPConfig tcp_info;
    int client_fd;
    int server_fd;
    pthread_t tcp_thread_id;
    pthread_attr_t tcp_thread_attr;
    pthread_t tcp_senddata_thread_id;
    pthread_attr_t tcp_senddata_thread_attr;
} TcpManagementInfo;

extern TcpManagementInfo tcp1_manage;
extern TcpManagementInfo tcp2_manage;

// Stops the NTRIP client (or source-table) and server jobs.
void DestroyNtripClientThread(void);

#endif
