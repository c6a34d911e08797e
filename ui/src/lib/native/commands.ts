import { invoke, listen, type NativeEvent, type Unlisten } from './bridge';
import type {
  ArchMismatch,
  CompressProgress,
  CompressResult,
  CompressSettings,
  DownloadProgress,
  ProbeResult,
  UpdateInfo,
} from './types';

export const probePdf = (path: string) => invoke<ProbeResult>('probe_pdf', { path });

export const compressPdf = (settings: CompressSettings) => invoke<CompressResult>('compress_pdf', { settings });

export const cancelCompression = () => invoke<null>('cancel_compression');

export const getOutputPath = (inputPath: string, suffix = 'compressed') =>
  invoke<string>('get_output_path', { inputPath, suffix });

export const readThirdPartyLicenses = () => invoke<string>('read_third_party_licenses');

export const checkForUpdates = () => invoke<UpdateInfo>('check_for_updates');

export const getNativeDownloadUrl = () => invoke<string>('get_native_download_url');

export const downloadUpdate = (url: string) => invoke<string>('download_update', { url });

export const checkArchMismatch = () => invoke<ArchMismatch>('check_arch_mismatch');

export const getArch = () => invoke<string>('get_arch');

export const onCompressProgress = (handler: (progress: CompressProgress) => void): Promise<Unlisten> =>
  listen<CompressProgress>('compress-progress', (event: NativeEvent<CompressProgress>) => handler(event.payload));

export const onDownloadProgress = (handler: (progress: DownloadProgress) => void): Promise<Unlisten> =>
  listen<DownloadProgress>('download-update-progress', (event) => handler(event.payload));

/** Subscribes to a payload-less menu event of the native side. */
export const onMenuEvent = (name: 'show-about' | 'check-updates' | 'open-file', handler: () => void) =>
  listen<unknown>(name, () => handler());

/** Paths the native side could not hand over as text (dropped or chosen), by their lossy names. */
export const onUnreadablePaths = (handler: (names: string[]) => void): Promise<Unlisten> =>
  listen<{ names?: string[] }>('unreadable-paths', (event) => handler(event.payload?.names ?? []));
